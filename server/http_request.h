// One HTTP/1.x request head, read from the bytes a connection has delivered so far, with bounds on
// its size and header count so that a client cannot make the service hold more than a few kilobytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelutiko {

struct HttpLimits {
  size_t maxHeadBytes = 8 * 1024;  // request line, headers and the blank line
  size_t maxHeaders = 64;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query, still percent-encoded
  bool keepAlive = true;

  std::string_view Path() const;   // up to '?'
  std::string_view Query() const;  // after '?', empty when there is none
};

struct HeadParse {
  enum class State { kIncomplete, kComplete, kRefused };
  State state = State::kIncomplete;
  size_t consumed = 0;  // bytes of the head, when complete
  int status = 0;       // the HTTP status to refuse with
  std::string reason;   // why, for the log
};

// Reads the head at the start of `buffer`. Requests that carry a body are refused: the service
// takes GET only, and skipping a body of unknown length would lose the place of the next request.
HeadParse ParseRequestHead(std::string_view buffer, const HttpLimits& limits, HttpRequest& request);

}  // namespace pelutiko
