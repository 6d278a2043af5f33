#pragma once
// What the answer cycle asks of the speech engine: score one answer, and say afterwards which words
// of the expected phrase were said well. EngineScorer is the process's engine; tests may use a fake.
#include <cstdint>
#include <string>
#include <vector>

namespace pelutiko {

struct WordMark {
  std::string word;  // UTF-8, as the phrase data holds it
  bool good = false;
};

class AnswerScorer {
 public:
  virtual ~AnswerScorer() = default;
  // Scores samples[0, count) against the expected phrase: at most 100, 0 for a rejection. The
  // samples may be changed (the engine peak-normalises them).
  virtual float Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) = 0;
  // The expected phrase's words with their decisions after the last Evaluate, in phrase order;
  // empty when nothing was scored.
  virtual std::vector<WordMark> WordDecisions() = 0;
};

// SpeechEvaluate (mode 1) on the loaded unit, after the answer's faint dither (answer_dither.h).
class EngineScorer : public AnswerScorer {
 public:
  float Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) override;
  std::vector<WordMark> WordDecisions() override;
};

}  // namespace pelutiko
