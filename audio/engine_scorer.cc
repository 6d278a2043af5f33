#include "audio/answer_scorer.h"
#include "speech/frontend/engine.h"

namespace pelutiko {

float EngineScorer::Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) {
  return SpeechEvaluate(samples, count, expectedIndex, 1);
}

std::vector<WordMark> EngineScorer::WordDecisions() { return {}; }

}  // namespace pelutiko
