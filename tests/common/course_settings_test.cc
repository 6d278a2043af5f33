// Course/Resource/course.ini as the program, the tool and the service read it.
#include "common/course_settings.h"

#include <gtest/gtest.h>

namespace pelutiko {

namespace {

// Each input line is either a key with a value or gives nothing: the # line, the [General] header,
// the ; line and the line without an equals sign are all passed over. Looking up "; comment" by
// its literal text shows that the line was skipped, not stored under an odd key.
TEST(CourseSettings, ParseTable) {
  const CourseSettings settings = CourseSettings::Parse(
      "# demo\n"
      "[General]\n"
      "accountServer = 127.0.0.1:8630\n"
      "  loginServer=https://login.example.org  \r\n"
      "; comment = no\n"
      "signSalt = abc=def\n"
      "empty =\n"
      "noequals\n");
  EXPECT_EQ(settings.Value("accountServer"), "127.0.0.1:8630");
  // The blanks before the key and the blanks and carriage return after the value are cut off, so
  // files with Windows line ends read the same.
  EXPECT_EQ(settings.Value("loginServer"), "https://login.example.org");
  // The split is at the first equals sign; splitting at the last would leave "def" as the value.
  EXPECT_EQ(settings.Value("signSalt"), "abc=def");
  // A key with nothing after the equals sign is present and empty, which differs from the nullopt
  // of an absent key.
  EXPECT_EQ(settings.Value("empty"), "");
  EXPECT_EQ(settings.Value("; comment"), std::nullopt);
  EXPECT_EQ(settings.Value("noequals"), std::nullopt);
  EXPECT_EQ(settings.Value("keySeed"), std::nullopt);
}

TEST(CourseSettings, AllPhrasesCompeteOnlyForOne) {
  const struct {
    const char* text;
    bool on;
  } cases[] = {
      {"allPhrasesCompete = 1", true}, {"allPhrasesCompete = 0", false}, {"allPhrasesCompete = yes", false},
      {"allPhrasesCompete =", false},  {"other = 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CourseSettings::Parse(c.text).AllPhrasesCompete(), c.on) << c.text;
}

TEST(CourseSettings, KeySeedTable) {
  const struct {
    const char* text;
    // No seed is expected unless the whole value is a decimal int32_t: 2147483648 is one past the
    // maximum, and 12abc must not pass as 12.
    std::optional<int32_t> seed;
  } cases[] = {
      {"keySeed = 20240917", 20240917}, {"keySeed = -5", -5},    {"keySeed = 2147483647", 2147483647},
      {"keySeed = 2147483648", {}},     {"keySeed = 12abc", {}}, {"keySeed =", {}},
      {"keySeed = 0x10", {}},           {"other = 1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CourseSettings::Parse(c.text).KeySeed(), c.seed) << c.text;
  }
}

TEST(CourseSettings, MissingFileGivesNoValues) {
  // An unreadable folder behaves like an empty file, so callers see an absent key and no separate
  // error.
  EXPECT_EQ(CourseSettings::LoadFromProgramFolder("/nonexistent/folder").KeySeed(), std::nullopt);
}

}  // namespace

}  // namespace pelutiko
