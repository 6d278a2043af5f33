// Writes a practice history for the page test and what the page must show of it, worked out here
// straight from the generated answers (not through the summary code).
// Usage: make_history OUT.sqlite EXPECTED.json DAYS
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "history/history_store.h"

namespace pelutiko {

namespace {

// Gives the calendar day in local time, so the same instant can yield another date in another time
// zone. The ten characters and the terminator fit the buffer.
std::string Date(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

int Run(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_history OUT.sqlite EXPECTED.json DAYS\n");
    return 2;
  }
  const int days = std::stoi(argv[3]);
  auto opened = HistoryStore::Open(argv[1], HistoryAccess::kReadWrite, std::chrono::milliseconds(1000));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.reason().c_str());
    return 1;
  }
  HistoryStore& store = **opened;
  const char* phrases[3][4] = {{"hello", "good morning", "how are you", "I am fine thank you"},
                               {"red", "blue", "green", "yellow"},
                               {"cat", "dog", "bird", "fish"}};
  // The fixed seed repeats the same draws for the same DAYS. The times still move with each run,
  // because they are counted back from now.
  std::mt19937 random(20261215);
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int64_t dayMs = 86400000;
  // Start each practice day at 09:00 local time of that day, a few hours before now at most.
  std::map<std::string, int64_t> secondsByDate;
  int64_t totalSeconds = 0;
  int answers = 0, sessions = 0;
  // best starts at -1 so that the first score always replaces it, even a 0.
  struct Phrase {
    int best = -1, last = 0, answers = 0;
    int64_t lastTime = 0;
    std::string text;
  };
  std::map<std::pair<std::string, int>, Phrase> expectedPhrases;
  // The whole history is written in one transaction. The first failure leaves the lambda as its
  // Status, and Run then returns 1 before the expected file is written.
  Status written = store.Transaction([&]() -> Status {
    // Goes from the oldest day to today, so times only increase and the score stored last for a
    // phrase is also its latest.
    for (int day = days - 1; day >= 0; --day) {
      if (random() % 7 == 3) continue;  // a day off now and then
      // A day's first practice starts three to four hours before the present time of day. Two
      // practices and the gap between them take at most 83 minutes, so no answer lies in the
      // future.
      const int64_t start =
          now - day * dayMs - 3 * 3600 * 1000 - static_cast<int64_t>(random() % 3600) * 1000;
      const int practices = 1 + static_cast<int>(random() % 2);
      int64_t t = start;
      for (int practice = 0; practice < practices; ++practice) {
        const int unit = 1 + static_cast<int>(random() % 3);
        const std::string unitText = std::to_string(unit);
        const int64_t openedAt = t;
        auto session = store.OpenSession("tom", unitText, openedAt);
        if (!session) return Fail(session.reason());
        ++sessions;
        const int count = 4 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
          t += 20000 + static_cast<int64_t>(random() % 40000);
          // The score that follows rises as day falls. With 28 days, the first day adds 50 / 28 =
          // 1 and gives 31 to 60; the last adds 50 and gives 80 to 109, cut to 100.
          const int index = static_cast<int>(random() % 4);
          // Scores drift upwards over the weeks.
          const int score = std::min(100, static_cast<int>(30 + (days - day) * 50 / days + random() % 30));
          const std::string text = phrases[unit - 1][index];
          std::string marks;
          size_t from = 0;
          // For "good morning", from goes 0, 5, 13 and the loop stops past the size of 12, giving
          // marks such as "good:1|morning:0".
          while (from <= text.size()) {
            size_t space = text.find(' ', from);
            if (space == std::string::npos) space = text.size();
            if (!marks.empty()) marks += '|';
            marks += text.substr(from, space - from) + (random() % 3 == 0 ? ":0" : ":1");
            from = space + 1;
          }
          if (Status added =
                  store.AddAnswer(AnswerRecord{t, "tom", unitText, index, text, score, marks, *session});
              !added)
            return added;
          ++answers;
          Phrase& p = expectedPhrases[{unitText, index}];
          p.best = std::max(p.best, score);
          p.last = score;
          p.lastTime = t;
          p.text = text;
          ++p.answers;
        }
        t += 30000;
        if (Status closed = store.CloseSession(*session, t); !closed) return closed;
        // Each session is cut to whole seconds before it is added, so the total is a sum of
        // rounded values. All of it counts for the day the session opened.
        const int64_t seconds = (t - openedAt) / 1000;
        totalSeconds += seconds;
        secondsByDate[Date(openedAt)] += seconds;
        t += 3600 * 1000;
      }
    }
    // Another child on the same computer account: never on tom's page.
    auto other = store.OpenSession("ann", "1", now - dayMs);
    if (!other) return Fail(other.reason());
    return store.AddAnswer(AnswerRecord{now - dayMs + 1000, "ann", "1", 0, "hello", 100, "hello:1", *other});
  });
  if (!written) {
    std::fprintf(stderr, "%s\n", written.reason().c_str());
    return 1;
  }

  nlohmann::json expected = {
      {"user", "tom"}, {"answers", answers}, {"sessions", sessions}, {"seconds", totalSeconds}};
  nlohmann::json recent = nlohmann::json::object();
  // Covers the last 28 days whatever DAYS was, with 0 for a day without practice.
  for (int day = 0; day < 28; ++day) {
    const std::string date = Date(now - day * dayMs);
    recent[date] = secondsByDate.count(date) ? secondsByDate[date] : 0;
  }
  expected["daySeconds"] = recent;
  nlohmann::json list = nlohmann::json::array();
  // The map is sorted by unit and then index, so the list is too. A phrase that was never drawn
  // has no entry.
  for (const auto& [key, p] : expectedPhrases) {
    list.push_back({{"unit", key.first},
                    {"index", key.second},
                    {"text", p.text},
                    {"best", p.best},
                    {"last", p.last},
                    {"answers", p.answers}});
  }
  expected["phrases"] = list;
  std::ofstream(argv[2]) << expected.dump(2) << "\n";
  return 0;
}

}  // namespace

}  // namespace pelutiko

int main(int argc, char** argv) { return pelutiko::Run(argc, argv); }
