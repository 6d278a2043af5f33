#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelutiko {

// Scores of a unit's recordings against every phrase of the unit: a recording should be
// accepted (score above 0) when its own phrase is expected and rejected (score 0) when any
// other phrase is.
struct RecordingScores {
  std::string file;
  int32_t spoken = 0;         // phrase index the recording says
  std::vector<float> scores;  // score with each phrase of the unit expected
};

struct UnitEvaluation {
  std::string unit;                  // the unit's name, e.g. "unit3"
  std::vector<std::string> phrases;  // phrase texts, by index
  std::vector<RecordingScores> recordings;
};

struct EvaluationTotals {
  int64_t correct = 0;          // recordings scored with their own phrase expected
  int64_t correctAccepted = 0;  // ... and accepted
  int64_t wrong = 0;            // (recording, other phrase) pairs
  int64_t wrongRejected = 0;    // ... rejected
  double AcceptedPercent() const { return correct ? 100.0 * correctAccepted / correct : 0.0; }
  double RejectedPercent() const { return wrong ? 100.0 * wrongRejected / wrong : 0.0; }
};

EvaluationTotals Totals(const UnitEvaluation& unit);
EvaluationTotals Totals(const std::vector<UnitEvaluation>& units);

// A recording failed when its own phrase was rejected or another phrase accepted.
bool Failed(const RecordingScores& recording);

// counts[spoken][expected]: recordings of phrase `spoken` accepted with phrase `expected` expected.
std::vector<std::vector<int64_t>> ConfusionCounts(const UnitEvaluation& unit);

std::string EvaluationText(const std::vector<UnitEvaluation>& units);
std::string EvaluationJson(const std::vector<UnitEvaluation>& units, const std::string& title);
// A self-contained page: totals, a confusion table per unit and the failed recordings.
std::string EvaluationHtml(const std::vector<UnitEvaluation>& units, const std::string& title);

}  // namespace pelutiko
