/*
 * Passes the caller's samples through AddAnswerDither, then has the speech engine score that same
 * buffer against the expected index; the engine's word decisions are copied into WordMark values.
 */
#include "audio/answer_scorer.h"

#include "audio/answer_dither.h"
#include "speech/engine/speech_engine.h"

namespace pelutiko {

float EngineScorer::Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) {
  AddAnswerDither(samples, count);
  return engine_.Evaluate(samples, count, expectedIndex, 1);
}

std::vector<WordMark> EngineScorer::WordDecisions() {
  std::vector<WordMark> marks;
  for (const WordDecision& d : engine_.WordDecisions()) marks.push_back({d.word, d.good});
  return marks;
}

}  // namespace pelutiko
