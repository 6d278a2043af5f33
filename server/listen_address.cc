#include "server/listen_address.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "common/text_helpers.h"

namespace pelutiko {

std::string ListenAddress::Text() const {
  // Brackets keep an IPv6 address's colons apart from the port's: "::1" with port 80 gives
  // "[::1]:80".
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> ParseListenAddress(const std::string& setting, std::string& problem,
                                                bool beyondLoopback) {
  std::string rest = setting;
  if (rest.rfind("https://", 0) == 0) {
    problem = "the development service speaks plain HTTP only";
    return std::nullopt;
  }
  if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();

  ListenAddress address;
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) {
      problem = "unclosed '['";
      return std::nullopt;
    }
    address.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        problem = "expected ':' after ']'";
        return std::nullopt;
      }
      portText = rest.substr(close + 2);
    }
  } else {
    // The first colon splits, so an IPv6 address needs brackets: a plain "::1" gives an empty host
    // and the port text ":1".
    const auto colon = rest.find(':');
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) portText = rest.substr(colon + 1);
  }
  if (!portText.empty()) {
    const auto port = ParseDecimal(portText, 0, 65535);
    if (!port) {
      problem = "bad port '" + portText + "'";
      return std::nullopt;
    }
    address.port = int(*port);
  }
  // Replaced because inet_pton reads numeric addresses only and looks up no names.
  if (address.host == "localhost") address.host = "127.0.0.1";
  in_addr v4;
  in6_addr v6;
  const bool isV4 = inet_pton(AF_INET, address.host.c_str(), &v4) == 1;
  const bool isV6 = inet_pton(AF_INET6, address.host.c_str(), &v6) == 1;
  const bool loopback = (isV4 && (ntohl(v4.s_addr) >> 24) == 127) || (isV6 && IN6_IS_ADDR_LOOPBACK(&v6));
  if (beyondLoopback && !isV4 && !isV6) {
    problem = "'" + address.host + "' is not a numeric address";
    return std::nullopt;
  }
  if (!loopback && !beyondLoopback) {
    problem = "'" + address.host + "' is not a loopback address";
    return std::nullopt;
  }
  return address;
}

}  // namespace pelutiko
