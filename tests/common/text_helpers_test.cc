#include "common/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace pelutiko {
namespace {

// The shared integer parser replaced four hand-written ones (course settings' key seed, the tool's
// --seed, the service's counts and ports); each of these inputs must get the answer they gave.
TEST(ParseDecimalTest, AcceptsOnlyAWholeDecimalWithinTheBounds) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+42", 42},
      {"007", 7},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", std::nullopt},            // one above the bound
      {"-2147483649", std::nullopt},           // one below
      {"99999999999999999999", std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"½", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text, kMin, kMax), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(ParseDecimal("0", 1, 4096), std::nullopt);
  EXPECT_EQ(ParseDecimal("4097", 1, 4096), std::nullopt);
  EXPECT_EQ(ParseDecimal("4096", 1, 4096), 4096);
}

TEST(TextHelpersTest, TrimAndHexDigits) {
  EXPECT_EQ(Trim(" \t key = v \r\n"), "key = v");
  EXPECT_EQ(Trim(" \r\n\t "), "");
  EXPECT_EQ(Trim(" x\r", " \t"), "x\r");  // only the blanks asked for

  struct Digit {
    char32_t c;
    int value;
  } digits[] = {{'0', 0},
                {'9', 9},
                {'a', 10},
                {'F', 15},
                {'g', -1},
                {'/', -1},
                {':', -1},
                {'@', -1},
                {'G', -1},
                {U'\uFF10', -1},
                {char32_t(char(0xC3)), -1}};
  for (const Digit& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.value) << uint32_t(d.c);

  EXPECT_EQ(HexDigits(0x5C0F, 4, true), "5C0F");
  EXPECT_EQ(HexDigits(0x1F, 2, false), "1f");
  EXPECT_EQ(HexDigits(0x1234, 2, true), "34");  // only the low digits
  EXPECT_EQ(HexBytes(std::string("\x00\x7f\xff", 3)), "007fff");
}

}  // namespace
}  // namespace pelutiko
