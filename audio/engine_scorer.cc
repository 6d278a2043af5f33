#include "audio/answer_scorer.h"

#include "audio/answer_dither.h"

// The engine's header moved when the engine became an object; its per-word decisions came with
// that move.
#if __has_include("speech/engine/speech_engine.h")
#include "speech/engine/speech_engine.h"
#define PELUTIKO_ENGINE_HAS_WORD_DECISIONS 1
#else
#include "speech/frontend/engine.h"
#define PELUTIKO_ENGINE_HAS_WORD_DECISIONS 0
#endif

namespace pelutiko {

float EngineScorer::Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) {
  AddAnswerDither(samples, count);
  return SpeechEvaluate(samples, count, expectedIndex, 1);
}

std::vector<WordMark> EngineScorer::WordDecisions() {
  std::vector<WordMark> marks;
#if PELUTIKO_ENGINE_HAS_WORD_DECISIONS
  for (const WordDecision& d : SpeechWordDecisions()) marks.push_back({d.word, d.good});
#endif
  return marks;
}

}  // namespace pelutiko
