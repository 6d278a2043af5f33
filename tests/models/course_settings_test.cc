/*
 * Checks the reading of a course's settings file and of seeds given as text. ReadCourseSettings
 * turns the lines into names with their texts, or reports an error through an optional pointer.
 * ParseInt32 and ResolveKeySeed accept a seed when the whole text is a 32-bit integer.
 */
#include "tools/course_settings.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/models/model_fixtures.h"

namespace {

TEST(CourseSettingsTest, ReadsKeysOfTheGeneralSectionByName) {
  TempFolder folder;
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // it is read.
  std::ofstream(folder / "course.ini") << "; comment\n"
                                          "keySeed = 12345\r\n"
                                          "[General]\n"
                                          "signSalt=\"quoted value\"\n"
                                          "# another comment\n"
                                          "[Timeouts]\n"
                                          "connect=5\n"
                                          "not a setting\n"
                                          "=no key\n";
  const auto settings = ReadCourseSettings((folder / "course.ini").string());
  ASSERT_TRUE(settings.has_value());
  // Names before the first section and in [General] stay bare, while others get their section in
  // front: Timeouts/connect. Lines without = or without a name are dropped.
  EXPECT_EQ(*settings, (CourseSettings{{"keySeed", "12345"}, {"signSalt", "quoted value"}, {"Timeouts/connect", "5"}}));
  std::string error;
  EXPECT_FALSE(ReadCourseSettings((folder / "missing.ini").string(), &error).has_value());
  EXPECT_NE(error.find("missing.ini"), std::string::npos);
}

TEST(CourseSettingsTest, SeedTextsMustBeWhole32BitIntegers) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  const Case cases[] = {
      {"0", 0},          {" -2147483648 ", INT32_MIN}, {"+17", 17},      {"2147483648", std::nullopt},
      {"12abc", std::nullopt}, {"", std::nullopt},    {"+-3", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt32(c.text), c.value);
  }
  std::string error;
  EXPECT_EQ(ResolveKeySeed(std::string("-5"), &error), -5);
  EXPECT_FALSE(ResolveKeySeed(std::string("five"), &error).has_value());
  EXPECT_NE(error.find("--seed"), std::string::npos);
}

}  // namespace
