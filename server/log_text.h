// The service's log: one line per event on standard error, whole lines even from several threads.
// Anything that came from a client is escaped first, so that it cannot start a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace pelutiko {

// Printable ASCII stays; every other byte, and the backslash, becomes \xNN.
std::string EscapeForLog(std::string_view text);

void LogLine(std::string_view line);

}  // namespace pelutiko
