#pragma once
// What a parent sees of one child's practice: time practised per day over the last weeks, each
// unit's phrases with best and last score and the words missed most, and the mean score per
// practice day of each unit. The page, the course tool and the tests all read this one summary.
#include <cstdint>
#include <string>
#include <vector>

#include "history/history_store.h"

namespace pelutiko {

inline constexpr int kSummaryDays = 28;
inline constexpr size_t kMissedWordsShown = 3;

struct PracticeDay {
  std::string date;  // YYYY-MM-DD, local time
  int64_t seconds = 0;
  int32_t answers = 0;
};

struct MissedWord {
  std::string word;
  int32_t count = 0;
};

struct PhraseProgress {
  int32_t index = 0;
  std::string text;  // of the latest answer
  int32_t answers = 0;
  int32_t best = 0;
  int32_t last = 0;
  int64_t lastTimeMs = 0;
  std::vector<MissedWord> missed;  // most missed first, at most kMissedWordsShown
};

struct UnitDay {
  std::string date;
  double meanScore = 0;
  int32_t answers = 0;
};

struct UnitProgress {
  std::string unit;
  int32_t answers = 0;
  std::vector<PhraseProgress> phrases;  // by index
  std::vector<UnitDay> days;            // every day with an answer, oldest first
};

struct ProgressSummary {
  std::string user;
  std::string today;
  int32_t answers = 0;
  int32_t sessions = 0;
  int64_t seconds = 0;            // all practice time
  std::vector<PracticeDay> days;  // the last kSummaryDays days, oldest first, today last
  std::vector<UnitProgress> units;
};

// Times outside 1970-01-01 .. 9999-12-31 (UTC) cannot be the program's: a file holding them is
// damaged or made up. They are read as the nearest end of that range.
inline constexpr int64_t kLatestTimeMs = 253402300799999;
int64_t ClampTimeMs(int64_t timeMs);

// The local date of a Unix time in milliseconds (clamped as above).
std::string LocalDate(int64_t timeMs);

// `answers` and `sessions` of one user; `nowMs` decides which days are the last weeks. A session
// the program never closed counts up to its last answer.
ProgressSummary Summarize(const std::string& user, const std::vector<AnswerRecord>& answers,
                          const std::vector<SessionRecord>& sessions, int64_t nowMs);

// The words marked ":0" in a "wordMarks" text, decoded.
std::vector<std::string> MissedWords(const std::string& wordMarks);

}  // namespace pelutiko
