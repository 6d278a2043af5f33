// pelutiko-tool history on a small history file: the summary as JSON and as text, and its errors.
#include <sys/wait.h>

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

ToolRun Tool(const std::string& arguments) {
  ToolRun run;
  FILE* pipe = popen((std::string(PELUTIKO_TOOL) + " history " + arguments + " 2>/dev/null").c_str(), "r");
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

}  // namespace

}  // namespace pelutiko
