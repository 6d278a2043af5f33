/*
 * Checks how stored answers and practice sessions become the progress summary and the CSV export.
 * Summarize takes a user's records and the current time and groups them by day, unit and phrase;
 * SummaryJsonText turns the result into JSON. The times are counted from the fixed kNow, so the
 * expected dates and sums do not depend on when the tests run.
 */
#include "history/progress_summary.h"

#include <gtest/gtest.h>

#include "history/history_csv.h"
#include "history/summary_report.h"

namespace pelutiko {

namespace {

// The tests run with TZ=UTC (see CMakeLists.txt): 2026-12-15 12:00 UTC.
constexpr int64_t kNow = 1797336000000;
constexpr int64_t kDay = 86400000;
constexpr int64_t kMinute = 60000;

AnswerRecord Answer(int64_t timeMs, const std::string& unit, int32_t phrase, int32_t score,
                    const std::string& marks = "", std::optional<int64_t> session = std::nullopt) {
  return AnswerRecord{timeMs, "tom", unit, phrase, "text " + std::to_string(phrase), score, marks, session};
}

TEST(ProgressSummary, DaysAreTheLastFourWeeksEndingToday) {
  const ProgressSummary s = Summarize("tom", {}, {}, kNow);
  ASSERT_EQ(s.days.size(), static_cast<size_t>(kSummaryDays));
  EXPECT_EQ(s.days.back().date, "2026-12-15");
  // Today counts as one of the days: 13 days from 18 to 30 November and 15 in December make 28.
  // Days without answers are listed too.
  EXPECT_EQ(s.days.front().date, "2026-11-18");
  EXPECT_EQ(s.today, "2026-12-15");
  EXPECT_EQ(s.answers, 0);
  EXPECT_TRUE(s.units.empty());
}

TEST(ProgressSummary, PracticeTimeFromSessions) {
  const std::vector<SessionRecord> sessions = {
      {1, "tom", "1", kNow - 2 * kDay, kNow - 2 * kDay + 10 * kMinute},  // 10 min two days ago
      {2, "tom", "2", kNow - 2 * kDay + kMinute * 30, kNow - 2 * kDay + kMinute * 35},
      // Never closed: counts up to its last answer (4 min).
      {3, "tom", "1", kNow - kMinute * 10, std::nullopt},
      // Never closed and no answer: nothing.
      {4, "tom", "1", kNow - kMinute * 5, std::nullopt},
      // Long ago: in the total, not in the days.
      {5, "tom", "1", kNow - 60 * kDay, kNow - 60 * kDay + kMinute},
  };
  // Session 3 started at 11:50 and its last answer came at 11:54, hence 4 minutes; the answer at
  // 11:52 changes nothing.
  const std::vector<AnswerRecord> answers = {Answer(kNow - kMinute * 8, "1", 0, 50, "", 3),
                                             Answer(kNow - kMinute * 6, "1", 1, 60, "", 3)};
  const ProgressSummary s = Summarize("tom", answers, sessions, kNow);
  // Sessions 4 and 5 are counted too, though one adds no time and the other lies before the listed
  // days.
  EXPECT_EQ(s.sessions, 5);
  EXPECT_EQ(s.seconds, (10 + 5 + 4 + 0 + 1) * 60);
  EXPECT_EQ(s.days[kSummaryDays - 3].seconds, 15 * 60);
  EXPECT_EQ(s.days[kSummaryDays - 1].seconds, 4 * 60);
  EXPECT_EQ(s.days[kSummaryDays - 1].answers, 2);
}

TEST(ProgressSummary, PhrasesBestLastAndMissedWords) {
  const std::vector<AnswerRecord> answers = {
      Answer(kNow - 3 * kDay, "1", 0, 90, "a:1|red:0|apple:0"),
      Answer(kNow - 2 * kDay, "1", 0, 40, "a:1|red:0|apple:1"),
      Answer(kNow - 1 * kDay, "1", 0, 70, "a:0|red:0|apple:1"),
      Answer(kNow - 1 * kDay, "1", 1, 20, "100%25:0|x%7Cy:0|t%3A:0"),
      Answer(kNow - 5 * kDay, "10", 0, 55),
      Answer(kNow - 4 * kDay, "2", 3, 65),
  };
  const ProgressSummary s = Summarize("tom", answers, {}, kNow);
  ASSERT_EQ(s.units.size(), 3u);
  // Course order, not text order.
  EXPECT_EQ(s.units[0].unit, "1");
  EXPECT_EQ(s.units[1].unit, "2");
  EXPECT_EQ(s.units[2].unit, "10");

  const UnitProgress& unit = s.units[0];
  EXPECT_EQ(unit.answers, 4);
  ASSERT_EQ(unit.phrases.size(), 2u);
  const PhraseProgress& p = unit.phrases[0];
  EXPECT_EQ(p.answers, 3);
  EXPECT_EQ(p.best, 90);
  EXPECT_EQ(p.last, 70);
  // Most missed first, equal counts by word: red was missed 3 times, a and apple once each, and a
  // comes first although apple was missed earlier.
  ASSERT_EQ(p.missed.size(), 3u);
  EXPECT_EQ(p.missed[0].word, "red");
  EXPECT_EQ(p.missed[0].count, 3);
  EXPECT_EQ(p.missed[1].word, "a");
  EXPECT_EQ(p.missed[2].word, "apple");
  // Escaped separators in words come back as written.
  std::vector<std::string> odd;
  for (const MissedWord& m : unit.phrases[1].missed) odd.push_back(m.word);
  // These were missed once each, so they are ordered by text: "t:" comes before "x|y" although it
  // stands later in the marks.
  EXPECT_EQ(odd, (std::vector<std::string>{"100%", "t:", "x|y"}));

  ASSERT_EQ(unit.days.size(), 3u);
  // Oldest day first; the last one takes in both phrases, whose scores 70 and 20 give the mean 45.
  EXPECT_EQ(unit.days[2].answers, 2);
  EXPECT_DOUBLE_EQ(unit.days[2].meanScore, 45.0);
  EXPECT_EQ(s.answers, 6);
}

TEST(ProgressSummary, MissedWordsTable) {
  // An entry counts as missed if it has a word and the mark 0: ":0" has no word, "x:2" another
  // mark and "y" none. A percent sign that starts no escape stays as it is.
  const struct {
    const char* marks;
    std::vector<std::string> missed;
  } cases[] = {
      {"", {}},         {"hello:1|my:1", {}}, {"hello:0|my:1|name:0", {"hello", "name"}},
      {":0|x:2|y", {}}, {"50%:0", {"50%"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MissedWords(c.marks), c.missed) << c.marks;
}

TEST(ProgressSummary, JsonCarriesTheNumbers) {
  const ProgressSummary s = Summarize("tom", {Answer(kNow - kDay, "1", 0, 90, "a:0")},
                                      {{1, "tom", "1", kNow - kDay, kNow - kDay + kMinute}}, kNow);
  const nlohmann::json j = nlohmann::json::parse(SummaryJsonText(s));
  EXPECT_EQ(j["user"], "tom");
  EXPECT_EQ(j["answers"], 1);
  EXPECT_EQ(j["seconds"], 60);
  EXPECT_EQ(j["days"].size(), static_cast<size_t>(kSummaryDays));
  EXPECT_EQ(j["units"][0]["phrases"][0]["best"], 90);
  EXPECT_EQ(j["units"][0]["phrases"][0]["missed"][0]["word"], "a");
  // Bytes that are not UTF-8 do not make the summary fail.
  EXPECT_NO_THROW(SummaryJsonText(Summarize("\xff\xfe", {}, {}, kNow)));
}

TEST(HistoryCsv, CellsAreQuotedAndFormulasNeutralised) {
  // A spreadsheet may run a cell beginning with = + - or @ as a formula, so an apostrophe goes in
  // front. Leading blanks, line breaks and full-width forms do not hide the sign, while "  " and "
  // cat" stay unmarked. A leading tab is enough by itself, as in "\tx".
  const struct {
    std::string cell;
    std::string csv;
  } cases[] = {
      {"cat", "\"cat\""},
      {"", "\"\""},
      {"say \"hi\", please", "\"say \"\"hi\"\", please\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"a=b", "\"a=b\""},
      {"two\nlines", "\"two\nlines\""},
      {"\r=1", "\"'\r=1\""},
      {"\n=1+1", "\"'\n=1+1\""},
      {" =1+1", "\"' =1+1\""},
      {"   -2", "\"'   -2\""},
      {"\u00a0+3", "\"'\u00a0+3\""},
      {"\u3000@A1", "\"'\u3000@A1\""},
      {"\uff1d1+1", "\"'\uff1d1+1\""},  // ＝
      {"\uff0b1", "\"'\uff0b1\""},      // ＋
      {"\uff0d1", "\"'\uff0d1\""},      // －
      {"\uff20A1", "\"'\uff20A1\""},    // ＠
      {"  ", "\"  \""},
      {" cat", "\" cat\""},
      {"你好＝", "\"你好＝\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvText(c.cell), c.csv) << c.cell;
}

TEST(HistoryCsv, OneRowPerAnswer) {
  // Text columns get quotes and, where needed, the apostrophe; the score is a number and stays a
  // bare -3.
  AnswerRecord a = Answer(kNow, "=1", 2, -3, "red:0");
  a.user = "@tom";
  const std::string csv = HistoryCsv({a});
  // The text starts with the UTF-8 byte order mark, by which spreadsheets recognise the encoding,
  // and rows end in CRLF.
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF"
            "time,user,unit,phrase,phrase text,score,word marks\r\n"
            "2026-12-15 12:00:00,\"'@tom\",\"'=1\",2,\"text 2\",-3,\"red:0\"\r\n");
}

}  // namespace

}  // namespace pelutiko
