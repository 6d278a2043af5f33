// pelutiko-tool history on a small history file: the summary as JSON and as text, and its errors.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <limits>
#include <regex>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/history_store.h"
#include "tests/temp_dir.h"

namespace pelutiko {

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// At most 60 s (status 124 beyond), so that a tool that hangs fails the test instead of holding it.
ToolRun Tool(const std::string& arguments) {
  ToolRun run;
  FILE* pipe = popen(
      ("timeout 60 " + std::string(PELUTIKO_TOOL) + " history " + arguments + " 2>/dev/null").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(HistoryTool, SummarisesEachChild) {
  TempDir dir;
  const std::string file = (dir / "history.sqlite").string();
  {
    auto store = HistoryStore::Open(file, HistoryAccess::kReadWrite, std::chrono::milliseconds(50));
    ASSERT_TRUE(store.ok());
    const int64_t t = 1797336000000;
    auto session = (*store)->OpenSession("tom", "1", t);
    ASSERT_TRUE((*store)
                    ->AddAnswer({t + 1000, "tom", "1", 0, "a red apple", 40, "a:1|red:0|apple:1", *session})
                    .ok());
    ASSERT_TRUE((*store)
                    ->AddAnswer({t + 2000, "tom", "1", 0, "a red apple", 75, "a:1|red:0|apple:1", *session})
                    .ok());
    ASSERT_TRUE((*store)->CloseSession(*session, t + 180000).ok());
    ASSERT_TRUE((*store)->AddAnswer({t + 3000, "ann", "2", 1, "blue", 90, "blue:1", std::nullopt}).ok());
  }

  const ToolRun all = Tool(file + " --json");
  ASSERT_EQ(all.status, 0);
  const auto json = nlohmann::json::parse(all.out);
  ASSERT_EQ(json["users"].size(), 2u);
  EXPECT_EQ(json["users"][0]["user"], "ann");
  const auto& tom = json["users"][1];
  EXPECT_EQ(tom["answers"], 2);
  EXPECT_EQ(tom["seconds"], 180);
  EXPECT_EQ(tom["units"][0]["phrases"][0]["best"], 75);
  EXPECT_EQ(tom["units"][0]["phrases"][0]["last"], 75);
  EXPECT_EQ(tom["units"][0]["phrases"][0]["missed"][0]["word"], "red");
  EXPECT_EQ(tom["units"][0]["phrases"][0]["missed"][0]["count"], 2);

  // --user gives that child's summary alone, as the page receives it.
  const ToolRun one = Tool(file + " --user tom --json");
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(nlohmann::json::parse(one.out), tom);

  const ToolRun text = Tool(file + " --user tom");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("user tom: 2 answers, 1 practices, 3 min"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0 a red apple: best 75, last 75, 2 answers, missed red (2)"), std::string::npos)
      << text.out;
}

TEST(HistoryTool, Errors) {
  TempDir dir;
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {(dir / "missing.sqlite").string(), 1},
      {"", 2},
      {"a b", 2},
      {"a --colour", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Tool(c.arguments).status, c.status) << c.arguments;
  // The tool never creates or changes the file it reads.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));
}

// Guards against a made-up file driving the tool: answer times far outside any date used to
// overflow the date's buffer, very long practices summed to negative minutes, and escape sequences
// and line breaks in the texts went to the terminal as they were.
TEST(HistoryTool, HostileValuesAreShownSafely) {
  TempDir dir;
  const std::string file = (dir / "history.sqlite").string();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::string tom = "tom\x1b]0;owned\x07";
  const std::string csi = "\xc2\x9b";  // U+009B, the one-character form of ESC [
  const std::string phrase = "hi\nuser forged: 100 answers" + csi + "2J\x7f";
  {
    auto store = HistoryStore::Open(file, HistoryAccess::kReadWrite, std::chrono::milliseconds(50));
    ASSERT_TRUE(store.ok());
    auto& s = **store;
    ASSERT_TRUE(s.Transaction([&]() -> Status {
                   for (const int64_t t : {int64_t(-3300000000000000000), kMin, kMax, int64_t(-1)}) {
                     if (Status added = s.AddAnswer(
                             {t, tom, "1\x1b[2J", 0, phrase, 50, "\x1b[31mred:0|\xff\xfe:0", std::nullopt});
                         !added) {
                       return added;
                     }
                   }
                   // Two thousand practices as long as the numbers allow.
                   for (int i = 0; i < 2000; ++i) {
                     auto session = s.OpenSession(tom, "1\x1b[2J", i % 2 ? kMin : 1);
                     if (!session) return Fail(session.reason());
                     if (Status closed = s.CloseSession(*session, kMax); !closed) return closed;
                   }
                   return {};
                 }).ok());
  }
  const ToolRun json = Tool(file + " --json");
  ASSERT_EQ(json.status, 0);
  for (const std::string control : {"\x1b", "\x07", "\x7f", csi.c_str()}) {
    EXPECT_EQ(json.out.find(control), std::string::npos) << json.out;
  }
  const auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["users"][0]["user"], tom);
  EXPECT_EQ(parsed["users"][0]["units"][0]["phrases"][0]["text"], phrase);
  const auto& user = parsed["users"][0];
  EXPECT_GE(user["seconds"].get<int64_t>(), 0);
  const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  for (const auto& day : user["units"][0]["days"]) {
    EXPECT_TRUE(std::regex_match(day["date"].get<std::string>(), date)) << day["date"];
  }
  EXPECT_EQ(user["units"][0]["days"].front()["date"], "1970-01-01");
  EXPECT_EQ(user["units"][0]["days"].back()["date"], "9999-12-31");

  const ToolRun text = Tool(file);
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x07'), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find(csi), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\nuser forged"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("user tom\\x1b]0;owned\\x07: 4 answers, 2000 practices, "), std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find(" -"), std::string::npos) << "a negative number: " << text.out;
  EXPECT_NE(text.out.find("hi\\x0auser forged: 100 answers\\u009b2J\\x7f:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("missed \\x1b[31mred (4) \\xff\\xfe (4)"), std::string::npos) << text.out;
}

// Guards against files that hold the tool for good: a FIFO, and a history whose answers table was
// replaced by a view that recurses without end. Each is refused (status 1) instead.
TEST(HistoryTool, FilesThatWouldHangAreRefused) {
  TempDir dir;
  const std::string fifo = (dir / "fifo.sqlite").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string endless = (dir / "endless.sqlite").string();
  {
    auto store = HistoryStore::Open(endless, HistoryAccess::kReadWrite, std::chrono::milliseconds(50));
    ASSERT_TRUE(store.ok());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(endless.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db,
                   "DROP TABLE answers;"
                   "CREATE VIEW answers AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
                   " SELECT n AS id, n AS time_ms, 'tom' AS user, '1' AS unit, 0 AS phrase,"
                   " '' AS phrase_text, 0 AS score, '' AS word_marks, NULL AS session FROM r WHERE n < 0",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  for (const std::string& arguments : {fifo, fifo + " --user tom", endless, endless + " --user tom --json"}) {
    EXPECT_EQ(Tool(arguments).status, 1) << arguments;
  }
}

}  // namespace

}  // namespace pelutiko
