/*
 * Checks that a seed text is accepted when it is a whole 32-bit integer, and that ResolveKeySeed
 * returns either that number or a reason.
 */
#include "tools/key_seed.h"

#include <gtest/gtest.h>

namespace pelutiko {

namespace {

TEST(KeySeedTest, SeedTextsMustBeWhole32BitIntegers) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  // Blanks around the number and one sign are allowed; 2147483648 is one above the largest value
  // and is refused, not wrapped.
  const Case cases[] = {
      {"0", 0},
      {" -2147483648 ", INT32_MIN},
      {"+17", 17},
      {"2147483648", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"+-3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt32(c.text), c.value);
  }
  const Result<int32_t> given = ResolveKeySeed(std::string("-5"));
  ASSERT_TRUE(given.ok()) << given.reason();
  EXPECT_EQ(*given, -5);
  const Result<int32_t> wrong = ResolveKeySeed(std::string("five"));
  EXPECT_FALSE(wrong.ok());
  EXPECT_NE(wrong.reason().find("--seed"), std::string::npos);
}

}  // namespace

}  // namespace pelutiko
