#pragma once
// Libraries loaded when first needed instead of with the program: every library the program links
// is loaded and relocated before its first frame, with all the libraries it brings, even when the
// feature that needs it is never used in that run.
#include <string>

namespace pelutiko {

// Opens the library `name` (its SONAME, "libcurl.so.4"); null when it cannot, with the loader's
// reason in `*why`. What it opens stays loaded for the life of the process.
void* OpenLibrary(const char* name, std::string* why);
// Closes a library that turned out not to be the one wanted.
void CloseLibrary(void* library);

// The address of `symbol` in `library`, or null.
void* FindSymbol(void* library, const char* symbol);

// Sets `function` to `symbol` of `library`; false when the library has no such symbol.
template <typename Function>
bool FindFunction(void* library, const char* symbol, Function& function) {
  function = reinterpret_cast<Function>(FindSymbol(library, symbol));
  return function != nullptr;
}

}  // namespace pelutiko
