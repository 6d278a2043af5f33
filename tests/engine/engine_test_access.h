#pragma once
// Puts an engine's record in states that no sequence of its operations reaches, so that a test
// can tell a reused candidate list from a rebuilt one, or see that an operation clears a field.
#include <memory>
#include <vector>

#include "speech/engine/speech_engine.h"

namespace pelutiko {

struct SpeechEngineTestAccess {
  static void SetCandidates(SpeechEngine& engine, std::vector<int32_t> candidates) {
    engine.candidatePhrases = std::move(candidates);
  }
  static void SetPhonePassRatio(SpeechEngine& engine, float ratio) { engine.phonePassRatio = ratio; }
  static void SetNetwork(SpeechEngine& engine, std::unique_ptr<RecognitionNetwork> network) {
    engine.network = std::move(network);
  }
};

}  // namespace pelutiko
