/*
 * Tables for two text helpers, one cutting a string into fields at a separator, the other reading
 * a leading integer.
 */
#include "movie/split_text.h"

#include <gtest/gtest.h>

namespace pelutiko {

namespace {

TEST(SplitText, FieldsTable) {
  struct Case {
    const char* text;
    char separator;
    QStringList fields;
  } cases[] = {
      {"", '|', {}},
      {"3|1", '|', {"3", "1"}},
      {"3|", '|', {"3"}},  // a separator at the very end adds no empty field
      {"|1", '|', {"", "1"}},
      {"3||1", '|', {"3", "", "1"}},
      {"|", '|', {""}},
      {"||", '|', {"", ""}},
      {"abc", '|', {"abc"}},
      {" 3 | 1 ", '|', {" 3 ", " 1 "}},  // not trimmed
      {"a,b,c", ',', {"a", "b", "c"}},
      {"a|b,c", ',', {"a|b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitText(QString::fromUtf8(c.text), QChar(c.separator)), c.fields) << "text: " << c.text;
  }
}

// White space and one sign may come first, then digits count up to the first other character, so
// 12abc gives 12. No digit right after the sign means 0. Values outside 32 bits stop at the
// nearest limit: 99999999999 gives 2147483647.
TEST(ParseRecordIndex, NumberTable) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"-1", -1},
      {"+12", 12},
      {"  42", 42},
      {"\t\n5", 5},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {" - 3", 0},
      {"3.9", 3},
      {"007", 7},
      {"--1", 0},
      {"1 2", 1},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRecordIndex(QString::fromUtf8(c.text)), c.value) << "text: '" << c.text << "'";
  }
}

}  // namespace

}  // namespace pelutiko
