/*
 * Stateless helpers that trim text, write and read hexadecimal, and parse decimal integers.
 * Failure comes back as a value: an empty view, -1 or nullopt. HexBytes is built on HexDigits; the
 * others stand alone.
 */
#include "common/text_helpers.h"

#include <charconv>

namespace pelutiko {

std::string_view Trim(std::string_view text, std::string_view blanks) {
  // The result is a view into the caller's characters, so it must not outlive them.
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

int HexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') return int(c - 'A') + 10;
  return -1;
}

std::string HexDigits(uint64_t value, int width, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text(size_t(width > 0 ? width : 0), '0');
  // Fills from the right, so higher digits drop off: 0x1AB at width 2 gives "AB".
  for (int i = width - 1; i >= 0; --i, value >>= 4) text[size_t(i)] = digits[value & 15];
  return text;
}

std::string HexBytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) text += HexDigits(static_cast<unsigned char>(byte), 2, false);
  return text;
}

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t low, int64_t high) {
  // from_chars takes '-' but not '+', so the plus is dropped here. "+-5" still fails, because
  // after a plus a digit must come next.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  const size_t firstDigit = !plus && !text.empty() && text.front() == '-' ? 1 : 0;
  if (text.size() <= firstDigit || text[firstDigit] < '0' || text[firstDigit] > '9') return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Checking `stop` refuses trailing text such as "12a".
  if (error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace pelutiko
