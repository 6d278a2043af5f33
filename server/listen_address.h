// The service's listen address, from a course server setting "host[:port]".
#pragma once

#include <optional>
#include <string>

namespace pelutiko {

struct ListenAddress {
  std::string host;
  int port = 80;

  std::string Text() const;
  bool operator==(const ListenAddress&) const = default;
};

// Accepts only loopback hosts (127.0.0.0/8, ::1, localhost) and plain HTTP, unless
// `beyondLoopback`: then any numeric address, for a service behind a reverse proxy on another
// machine of a private network (the proxy ends TLS). On failure `problem` says why.
std::optional<ListenAddress> ParseListenAddress(const std::string& setting, std::string& problem,
                                                bool beyondLoopback = false);

}  // namespace pelutiko
