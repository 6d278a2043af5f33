// GBK texts: strict conversion for course files and requests, replacing conversion for display.
#include "common/gbk.h"

#include <gtest/gtest.h>

namespace pelutiko {

namespace {

TEST(GbkTest, ServiceTextsDecodeForDisplayAndBadBytesDoNotBreakIt) {
  EXPECT_EQ(GbkToUtf8Replacing(*Utf8ToGbk("注册成功！")), "注册成功！");
  EXPECT_EQ(GbkToUtf8Replacing("abc"), "abc");
  EXPECT_EQ(GbkToUtf8Replacing(""), "");
  // A lone lead byte at the end, and bytes that GBK never uses.
  EXPECT_EQ(GbkToUtf8Replacing("ok\xc4"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(GbkToUtf8Replacing("\xff\xffx"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += char(i * 131 + 7);
  EXPECT_FALSE(GbkToUtf8Replacing(binary).empty());
}

TEST(GbkTest, TextsGbkCannotHoldAreRefused) {
  EXPECT_FALSE(Utf8ToGbk("tiko\xF0\x9F\x98\x80").has_value());  // an emoji
  EXPECT_FALSE(Utf8ToGbk("\xE0\xB8\x81").has_value());          // Thai
  EXPECT_FALSE(Utf8ToGbk("bad \xC3").has_value());              // not UTF-8
  EXPECT_EQ(Utf8ToGbk("").value_or("x"), "");
}

TEST(GbkTest, StrictDecodingRefusesWhatTheReplacingOneRepairs) {
  const struct {
    const char* what;
    std::string gbk;
    std::optional<std::string> utf8;
  } cases[] = {
      {"ASCII", "abc", "abc"},
      {"empty", "", ""},
      {"two-byte characters", "\xc4\xe3\xba\xc3", "你好"},
      {"a lead byte cut off at the end", "ok\xc4", std::nullopt},
      {"bytes GBK never uses", "\xff\xffx", std::nullopt},
      {"a lead byte with an invalid trail byte", "\x81\x20", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.what;
    if (c.utf8) {
      EXPECT_EQ(GbkToUtf8Replacing(c.gbk), *c.utf8) << c.what;
    }
  }
}

}  // namespace

}  // namespace pelutiko
