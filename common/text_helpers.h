#pragma once
// Small text helpers that several file formats and protocols share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelutiko {

// `text` without the characters of `blanks` at either end.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t\r\n");

// The value of one hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char32_t c);

// `value` as exactly `width` hexadecimal digits (the low ones), upper or lower case.
std::string HexDigits(uint64_t value, int width, bool upperCase);

// Each byte of `bytes` as two lower-case hexadecimal digits.
std::string HexBytes(std::string_view bytes);

// A whole decimal integer (an optional '+' or '-', then digits only) within [low, high]; nothing
// for anything else, including blanks anywhere, an empty text or a value out of range.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t low, int64_t high);

}  // namespace pelutiko
