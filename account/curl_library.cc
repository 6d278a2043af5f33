/*
 * Loads libcurl at run time and hands out one shared table of its functions. LoadCurl looks the
 * name up in a map under a lock and calls Open only on the first request for that name; Open fills
 * the table, and global_init runs before any caller can see it.
 */
#include "account/curl_library.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "common/loaded_library.h"

namespace pelutiko {

namespace {

// Null when something is missing; says what on stderr.
const CurlLibrary* Open(const char* name) {
  std::string why;
  void* library = OpenLibrary(name, &why);
  if (library == nullptr) {
    std::fprintf(stderr, "pelutiko: no account requests: %s\n", why.c_str());
    return nullptr;
  }
  auto* curl = new CurlLibrary;
  // The chain stops at the first function not found, and the half-filled table is then deleted and
  // the library closed.
  const bool complete = FindFunction(library, "curl_global_init", curl->global_init) &&
                        FindFunction(library, "curl_easy_init", curl->easy_init) &&
                        FindFunction(library, "curl_easy_setopt", curl->easy_setopt) &&
                        FindFunction(library, "curl_easy_getinfo", curl->easy_getinfo) &&
                        FindFunction(library, "curl_easy_cleanup", curl->easy_cleanup) &&
                        FindFunction(library, "curl_multi_init", curl->multi_init) &&
                        FindFunction(library, "curl_multi_add_handle", curl->multi_add_handle) &&
                        FindFunction(library, "curl_multi_remove_handle", curl->multi_remove_handle) &&
                        FindFunction(library, "curl_multi_perform", curl->multi_perform) &&
                        FindFunction(library, "curl_multi_info_read", curl->multi_info_read) &&
                        FindFunction(library, "curl_multi_poll", curl->multi_poll) &&
                        FindFunction(library, "curl_multi_wakeup", curl->multi_wakeup) &&
                        FindFunction(library, "curl_multi_cleanup", curl->multi_cleanup);
  if (!complete) {
    std::fprintf(stderr, "pelutiko: no account requests: %s lacks a function of libcurl\n", name);
    delete curl;
    CloseLibrary(library);
    return nullptr;
  }
  // Still under LoadCurl's mutex, so two threads cannot run this initialisation at the same time
  // through the same table.
  curl->global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

}  // namespace

const CurlLibrary* LoadCurl(const char* name) {
  static std::mutex mutex;
  static std::map<std::string, const CurlLibrary*> loaded;
  std::lock_guard lock(mutex);
  // A new name starts as null and keeps that value if Open fails, so later calls return null
  // without trying again.
  const auto [it, added] = loaded.try_emplace(name, nullptr);
  if (added) it->second = Open(name);
  return it->second;
}

}  // namespace pelutiko
