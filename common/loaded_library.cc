#include "common/loaded_library.h"

#include <dlfcn.h>

namespace pelutiko {

void* OpenLibrary(const char* name, std::string* why) {
  // Its own symbols stay its own: nothing else the program loads resolves against them.
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && why != nullptr) {
    const char* error = dlerror();
    *why = error != nullptr ? error : name;
  }
  return library;
}

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

void* FindSymbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace pelutiko
