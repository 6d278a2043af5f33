#pragma once
// What the answer cycle asks of the speech engine: score one answer, and say afterwards which words
// of the expected phrase were said well. EngineScorer is the program's engine; tests may use a fake.
#include <cstdint>
#include <string>
#include <vector>

namespace pelutiko {

class SpeechEngine;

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

// The evaluation (mode 1) of the engine given on its loaded unit, after the answer's faint
// dither (answer_dither.h). The engine must outlive the scorer; the scorer runs on the thread
// that every other use of that engine goes through.
class EngineScorer : public AnswerScorer {
 public:
  explicit EngineScorer(SpeechEngine& engine) : engine_(engine) {}
  float Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) override;
  std::vector<WordMark> WordDecisions() override;

 private:
  SpeechEngine& engine_;
};

}  // namespace pelutiko
