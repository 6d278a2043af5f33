/*
 * Spells unprintable bytes out in hex and writes log lines under one process-wide lock; LogLine
 * itself escapes nothing.
 */
#include "server/log_text.h"

#include <cstdio>
#include <mutex>

#include "common/text_helpers.h"

namespace pelutiko {

std::string EscapeForLog(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Escaping the backslash too keeps a literal \x09 in the text distinct from an escaped tab.
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      escaped += c;
    } else {
      escaped += "\\x" + HexDigits(byte, 2, false);
    }
  }
  return escaped;
}

void LogLine(std::string_view line) {
  static std::mutex mutex;
  std::string text(line);
  text += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pelutiko
