// A blocking HTTP GET whose reply body stays in memory.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace pelutiko {

// Why a request got no reply, for the message the user sees.
enum class HttpFailure {
  kNone,
  kNoAnswer,       // connected, but no 2xx reply in time (the network or the server is struggling)
  kUnreachable,    // no connection: the host is unknown, refuses, or did not answer the connect
  kLocalAccounts,  // the program's own account file could not be opened, read or written
};

struct HttpReply {
  bool ok = false;                               // the server answered with a 2xx status
  std::string body;                              // at most the getter's byte cap
  HttpFailure failure = HttpFailure::kNoAnswer;  // kNone when ok
};

class HttpGet {
 public:
  virtual ~HttpGet() = default;
  // Returns when the reply is complete or the request has failed or timed out.
  virtual HttpReply Get(const std::string& url) = 0;
};

struct CurlHttpOptions {
  long connectTimeoutSeconds = 30;
  long totalTimeoutSeconds = 60;
  // Replies are a few bytes; a longer body is cut here and the rest not read.
  size_t maxBodyBytes = 64 * 1024;
};

// libcurl over http and https. Follows no redirect (a 3xx reply is a failure); sends no cookies.
class CurlHttpGet : public HttpGet {
 public:
  explicit CurlHttpGet(CurlHttpOptions options = {}) : options_(options) {}
  HttpReply Get(const std::string& url) override;
  // From any thread: the request running now stops at once, and every later one fails without
  // being sent (the program is ending).
  void Abandon();

 private:
  CurlHttpOptions options_;
  std::mutex mutex_;
  bool abandoned_ = false;
  void* running_ = nullptr;  // the multi handle of the request in progress
};

}  // namespace pelutiko
