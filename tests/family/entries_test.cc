// The parent's entries: every kind of bad input is refused with a Chinese message naming the entry,
// and tidying does not change what is accepted.
#include <gtest/gtest.h>

#include <filesystem>

#include "family/entry_checks.h"
#include "family/icon_set.h"
#include "family/picture_index.h"
#include "family/unit_movies.h"

namespace pelutiko {
namespace {

// Three small pictures whose keywords differ on purpose: "animal" belongs to both the cat and the
// dog, 动物 only to the cat, and an "o" occurs in "dog" and "colour". The search cases below rest on
// these differences. EXPECT_TRUE is used because the ASSERT macros work only in functions
// returning void.
PictureIndex Pictures() {
  auto index = PictureIndex::Parse(R"({"cat": {"en": ["cat", "animal"], "zh": ["猫", "动物"]},
    "dog": {"en": ["dog", "animal"], "zh": ["狗"]}, "red": {"en": ["red", "colour"], "zh": ["红色", "颜色"]}})");
  EXPECT_TRUE(index) << index.reason();
  return *index;
}

// The starting point for the bad cases: a unit that passes, with both pictures in Pictures(). It
// is built anew on each call, so a change made for one case can't reach the next.
FamilyUnit Good() { return {"第三周", {{"cat", "猫", "cat"}, {"Good dog!", "好狗", "dog"}}, {}}; }

TEST(CheckFamilyUnit, AcceptsAGoodUnit) {
  EXPECT_TRUE(CheckFamilyUnit(Good(), Pictures()));
  FamilyUnit four = Good();
  // Four entries are the most a unit may have. Two of them share the picture "cat", so a picture
  // may repeat where the words may not, and the last shows that an apostrophe, a full stop and
  // several words are accepted.
  four.entries = {
      {"cat", "猫", "cat"}, {"dog", "狗", "dog"}, {"red", "红", "red"}, {"I don't know.", "我不知道", "cat"}};
  EXPECT_TRUE(CheckFamilyUnit(four, Pictures()));
}

// Each row spoils one good unit in a single way. Where a limit counts characters the row goes just
// past it: 31 letters against 30, 13 Chinese characters against 12. A unit with two faults would
// leave open which of them was reported.
TEST(CheckFamilyUnit, RefusesBadInputNamingTheEntry) {
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture anything; each works on
    // the unit it is given.
    void (*change)(FamilyUnit&);
    // Counted from 0, or -1 when the fault belongs to the unit as a whole. The message counts from
    // 1 for the parent, so entry 1 goes with "第2个".
    int entry;
    const char* message;  // a part of the message
  } cases[] = {
      {"no name", [](FamilyUnit& u) { u.name = "  "; }, -1, "起个名字"},
      {"long name", [](FamilyUnit& u) { u.name = "一二三四五六七八九十一二三四五六七"; }, -1, "太长"},
      {"name with a control character", [](FamilyUnit& u) { u.name = "a\nb"; }, -1, "不能用"},
      {"no entries", [](FamilyUnit& u) { u.entries.clear(); }, -1, "至少"},
      {"five entries",
       [](FamilyUnit& u) {
         // The two good entries stay and three copies of "x" are added. Those copies repeat each
         // other, yet the expected answer is about the number of entries, so that fault has to be
         // the one reported.
         u.entries.resize(5, {"x", "x", "cat"});
       },
       -1, "最多4个"},
      {"empty text", [](FamilyUnit& u) { u.entries[1].text = " "; }, 1, "请写第2个英文单词"},
      {"Chinese in the English", [](FamilyUnit& u) { u.entries[1].text = "dog狗"; }, 1, "“狗”"},
      {"full-width letter", [](FamilyUnit& u) { u.entries[0].text = "ｃat"; }, 0, "只能写英文字母"},
      {"Chinese comma", [](FamilyUnit& u) { u.entries[0].text = "cat，dog"; }, 0, "“，”"},
      {"digit", [](FamilyUnit& u) { u.entries[0].text = "cat 2"; }, 0, "“2”"},
      {"tab", [](FamilyUnit& u) { u.entries[0].text = "cat\tdog"; }, 0, "控制符"},
      {"broken UTF-8", [](FamilyUnit& u) { u.entries[0].text = "ca\xff"; }, 0, "不能识别"},
      {"only punctuation", [](FamilyUnit& u) { u.entries[0].text = "?!"; }, 0, "没有字母"},
      {"long text", [](FamilyUnit& u) { u.entries[0].text = std::string(31, 'a'); }, 0, "最多30个字母"},
      {"same words", [](FamilyUnit& u) { u.entries[1].text = "Cat!"; }, 1, "和第1个一样"},
      {"same words, other spacing",
       [](FamilyUnit& u) {
         // The texts differ in capitals and in a hyphen against a space, and still count as the
         // same words. The pictures differ, so they can't be the cause. The later entry, 1, is the
         // one named.
         u.entries = {{"ice cream", "冰淇淋", "cat"}, {"Ice-cream", "冰淇淋", "dog"}};
       },
       1, "一样"},
      {"no meaning", [](FamilyUnit& u) { u.entries[1].meaning = ""; }, 1, "中文意思"},
      {"long meaning", [](FamilyUnit& u) { u.entries[1].meaning = "一二三四五六七八九十一二三"; }, 1,
       "最多12个字"},
      {"no picture", [](FamilyUnit& u) { u.entries[0].picture = ""; }, 0, "选一张图"},
      {"unknown picture", [](FamilyUnit& u) { u.entries[0].picture = "../../etc/passwd"; }, 0, "重新选"},
  };
  for (const auto& c : cases) {
    FamilyUnit unit = Good();
    c.change(unit);
    // The unit goes in untidied, so the check itself has to see that a name or text of nothing but
    // spaces is empty.
    const Checked checked = CheckFamilyUnit(unit, Pictures());
    // Must stop here on an accepted unit, since the next lines read problem().
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.problem().entry, c.entry) << c.what;
    // Only a fragment is looked for, so the rest of the wording may change without touching the
    // table.
    EXPECT_NE(checked.problem().message.find(c.message), std::string::npos)
        << c.what << ": " << checked.problem().message;
  }
}

// Spaces go from both ends of all four texts, and a run inside becomes one space: "  good
// morning " ends as "good morning".
TEST(TidyFamilyUnit, DropsOuterSpacesAndJoinsRuns) {
  FamilyUnit unit{"  第三周 ", {{"  good   morning ", " 早上好 ", " cat "}}, {}};
  unit = TidyFamilyUnit(unit);
  EXPECT_EQ(unit.name, "第三周");
  EXPECT_EQ(unit.entries[0].text, "good morning");
  EXPECT_EQ(unit.entries[0].meaning, "早上好");
  EXPECT_EQ(unit.entries[0].picture, "cat");
}

TEST(PictureIndex, FindsPicturesByEnglishAndChineseKeywords) {
  const PictureIndex index = Pictures();
  const struct {
    const char* query;
    // Compared as a whole, so the order of the names counts as well as which are found.
    std::vector<std::string> names;
  } cases[] = {
      {"Cat", {"cat"}},
      {"猫", {"cat"}},
      {"animal", {"cat", "dog"}},
      {"动物", {"cat"}},
      {"颜色", {"red"}},
      {"o", {"dog", "red"}},  // "dog", "colour"
      {"", {"cat", "dog", "red"}},
      {"horse", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(index.Search(c.query), c.names) << c.query;
  // A keyword equal to the query comes before a name that only contains it.
  auto ranked =
      PictureIndex::Parse(R"({"acat": {"en": ["cats"], "zh": []}, "b": {"en": ["cat"], "zh": []}})");
  ASSERT_TRUE(ranked);
  // By name "acat" would come first, and both its name and its keyword "cats" contain "cat".
  // Picture "b" still leads because its keyword is the query itself.
  EXPECT_EQ(ranked->Search("cat"), (std::vector<std::string>{"b", "acat"}));
}

// Besides names with a path or a space, this covers a missing Chinese list, a number as a keyword
// and a top level that is not an object. One bad picture refuses the whole index.
TEST(PictureIndex, RefusesNamesThatAreNotPlainFileNames) {
  for (const char* json : {R"({"../x": {"en": [], "zh": []}})", R"({"a b": {"en": [], "zh": []}})",
                           R"({"cat": {"en": ["cat"]}})", R"({"cat": {"en": [1], "zh": []}})", "[]"}) {
    EXPECT_FALSE(PictureIndex::Parse(json)) << json;
  }
}

// The picture library: its icons are found by their keywords, best matches first; the course's
// drawn pictures stay known by name but are no longer offered; an icon of the index that the
// installed set lacks is not a picture.
TEST(PictureIndex, TheLibraryIsSearchedBestMatchFirst) {
  PictureIndex index = Pictures();
  const auto icons = IconSet::Parse(R"({"icons": {"rabbit": {"body": "r"}, "rabbit-face": {"body": "f"},
    "red-apple": {"body": "a"}, "pineapple": {"body": "p"}, "cat": {"body": "c"}}})");
  ASSERT_TRUE(icons) << icons.reason();
  // "sauropod" is listed here but is not in the set above. AddIcons must still succeed and leave
  // that one out.
  ASSERT_TRUE(index.AddIcons(R"({"icons": [
    {"name": "rabbit-face", "en": ["rabbit face", "bunny", "rabbit"], "zh": ["兔子头", "兔"]},
    {"name": "rabbit", "en": ["rabbit", "bunny"], "zh": ["兔子", "兔"]},
    {"name": "red-apple", "en": ["red apple", "apple", "fruit", "red"], "zh": ["红苹果", "水果", "苹果"]},
    {"name": "pineapple", "en": ["pineapple", "fruit"], "zh": ["菠萝", "水果"]},
    {"name": "cat", "en": ["cat", "pet"], "zh": ["猫"]},
    {"name": "sauropod", "en": ["sauropod"], "zh": ["梁龙"]}]})", *icons));
  // The prefix keeps the two kinds apart: "cat" is the drawn picture and f + "cat" the library's
  // icon, and both exist in this index.
  const std::string f = kIconPrefix;
  const struct {
    const char* query;
    // The full ranking. Among equal matches the shorter name wins, then the alphabet: the empty
    // query gives cat (3 letters), rabbit (6), pineapple and red-apple (9 each, by alphabet),
    // rabbit-face (11).
    std::vector<std::string> names;
  } cases[] = {
      {"rabbit", {f + "rabbit", f + "rabbit-face"}},        // its own name first
      {"兔", {f + "rabbit", f + "rabbit-face"}},            // equal keywords, shorter name first
      {"Apple", {f + "red-apple", f + "pineapple"}},        // a keyword, before a name containing it
      {"app", {f + "red-apple", f + "pineapple"}},          // a word starting with it, before the rest
      {"水果", {f + "pineapple", f + "red-apple"}},
      {"猫", {f + "cat"}},                                  // the course's drawn cat is not offered
      {"梁龙", {}},                                         // not in the installed set
      {"", {f + "cat", f + "rabbit", f + "pineapple", f + "red-apple", f + "rabbit-face"}},
  };
  for (const auto& c : cases) EXPECT_EQ(index.Search(c.query), c.names) << c.query;
  // Has() answers for more names than Search() offers: the drawn cat no longer turns up for 猫, but
  // a unit that uses it must still pass.
  EXPECT_TRUE(index.Has("cat")) << "units saved with the course's pictures still open";
  EXPECT_TRUE(index.Has(f + "cat"));
  EXPECT_FALSE(index.Has(f + "sauropod"));
  // A library icon is known only by its prefixed name.
  EXPECT_FALSE(index.Has("rabbit"));
}

TEST(PictureIndex, RefusesABrokenLibraryIndex) {
  const auto icons = IconSet::Parse(R"({"icons": {"cat": {"body": "c"}}})");
  ASSERT_TRUE(icons);
  for (const char* json : {R"({"icons": {}})", R"({"icons": [{"en": [], "zh": []}]})",
                           R"({"icons": [{"name": "../cat", "en": [], "zh": []}]})",
                           R"({"icons": [{"name": "cat", "en": ["cat"]}]})",
                           R"({"icons": [{"name": "dog", "en": [], "zh": []}]})", "[]"}) {
    // AddIcons changes the index in place, so each broken text gets a new one.
    PictureIndex index = Pictures();
    EXPECT_FALSE(index.AddIcons(json, *icons)) << json;
    // Finding the drawn cat proves the index is still in its first state: once a library is taken
    // in, drawn pictures are no longer offered.
    EXPECT_EQ(index.Search("猫"), std::vector<std::string>{"cat"}) << "a refused index changes nothing";
  }
}

// The sizes at the top are the defaults and an icon may override either one. Icon "b" sets only
// its width, so its box is 24 wide and keeps the common height of 16.
TEST(IconSet, ReadsIconsWithTheirSizes) {
  const auto icons = IconSet::Parse(
      R"({"width": 16, "height": 16, "icons": {"a": {"body": "<g/>"}, "b": {"body": "<p/>", "width": 24}}})");
  ASSERT_TRUE(icons) << icons.reason();
  ASSERT_TRUE(icons->Find("a"));
  EXPECT_EQ(FramedIconSvg(*icons->Find("a")).find("viewBox=\"0 0 16 16\"><g/></svg></svg>") != std::string::npos, true);
  EXPECT_EQ(FramedIconSvg(*icons->Find("b")).find("viewBox=\"0 0 24 16\"><p/>") != std::string::npos, true);
  // An unknown name gives a null pointer, so callers must test the result before using it.
  EXPECT_EQ(icons->Find("c"), nullptr);
  for (const char* json : {"[]", R"({"icons": []})", R"({"icons": {"a": {}}})", R"({"icons": {"a": {"body": 3}}})"})
    EXPECT_FALSE(IconSet::Parse(json)) << json;
}

// The course's own index: every name is a picture of the course.
TEST(PictureIndex, TheCoursesIndexNamesItsPictures) {
  const auto index =
      PictureIndex::Load(std::string(PELUTIKO_SOURCE_DIR) + "/Resource/family/picture-keywords.json");
  ASSERT_TRUE(index) << index.reason();
  // With an empty index the loop below would check nothing and pass.
  EXPECT_FALSE(index->Pictures().empty());
  for (const auto& [name, keywords] : index->Pictures()) {
    EXPECT_TRUE(
        std::filesystem::exists(std::string(PELUTIKO_SOURCE_DIR) + "/Resource/pictures/" + name + ".svg"))
        << name;
    // Keywords are needed in both languages; one empty list is enough to fail.
    EXPECT_FALSE(keywords.english.empty() || keywords.chinese.empty()) << name;
  }
}

TEST(FamilyMovies, EscapeWhatTheParentTyped) {
  // The name tries to open an element of its own. The meaning starts with a quote and a bracket,
  // which would end an attribute's value and its tag if written out raw.
  FamilyUnit unit{"<script>alert(1)</script>", {{"cat", "猫\"><img src=x onerror=alert(1)>", "cat"}}, {}};
  for (const std::string& movie : {FamilyLessonMovie(unit), FamilyPracticeMovie(unit)}) {
    EXPECT_EQ(movie.find("<script>alert"), std::string::npos);
    EXPECT_EQ(movie.find("<img src=x"), std::string::npos);
    // The escaped form must be there, so the name is shown as typed and not just dropped.
    EXPECT_NE(movie.find("&lt;script&gt;"), std::string::npos);
  }
}

}  // namespace
}  // namespace pelutiko
