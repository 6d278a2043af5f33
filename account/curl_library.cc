#include "account/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace pelutiko {

namespace {

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Null when something is missing; says what on stderr.
const CurlLibrary* Open(const char* name) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "pelutiko: no account requests: %s\n", dlerror());
    return nullptr;
  }
  auto* curl = new CurlLibrary;
  const bool complete =
      Find(library, "curl_global_init", curl->global_init) && Find(library, "curl_easy_init", curl->easy_init) &&
      Find(library, "curl_easy_setopt", curl->easy_setopt) &&
      Find(library, "curl_easy_getinfo", curl->easy_getinfo) &&
      Find(library, "curl_easy_cleanup", curl->easy_cleanup) &&
      Find(library, "curl_multi_init", curl->multi_init) &&
      Find(library, "curl_multi_add_handle", curl->multi_add_handle) &&
      Find(library, "curl_multi_remove_handle", curl->multi_remove_handle) &&
      Find(library, "curl_multi_perform", curl->multi_perform) &&
      Find(library, "curl_multi_info_read", curl->multi_info_read) &&
      Find(library, "curl_multi_poll", curl->multi_poll) &&
      Find(library, "curl_multi_wakeup", curl->multi_wakeup) &&
      Find(library, "curl_multi_cleanup", curl->multi_cleanup);
  if (!complete) {
    std::fprintf(stderr, "pelutiko: no account requests: %s lacks a function (%s)\n", name, dlerror());
    delete curl;
    dlclose(library);
    return nullptr;
  }
  curl->global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

}  // namespace

const CurlLibrary* LoadCurl(const char* name) {
  static std::mutex mutex;
  static std::map<std::string, const CurlLibrary*> loaded;
  std::lock_guard lock(mutex);
  const auto [it, added] = loaded.try_emplace(name, nullptr);
  if (added) it->second = Open(name);
  return it->second;
}

}  // namespace pelutiko
