#pragma once
// libcurl, loaded with the first request instead of with the program. With the libraries it
// brings (OpenSSL, GnuTLS for RTMP, LDAP, SASL, SSH, IDN, HTTP/2 ...) it was the largest part of
// what the program loads before its first frame that a plain web view does not, and most runs of
// the program never make a request (docs/performance.md, "Program start-up").
#include <curl/curl.h>

namespace pelutiko {

// The functions of libcurl that the account requests use, under their own names.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_cleanup) multi_cleanup;
};

// The SONAME of the libcurl the program is built against (Debian's libcurl4).
inline constexpr char kCurlLibraryName[] = "libcurl.so.4";

// Loads `name` and finds every function above, then runs curl_global_init once; from any
// thread. Null when the library or one of its functions is missing (logged once per name); a
// loaded library stays loaded for the life of the process.
const CurlLibrary* LoadCurl(const char* name = kCurlLibraryName);

}  // namespace pelutiko
