#include "speech/engine/speech_engine.h"

namespace pelutiko {

SpeechEngine& TheSpeechEngine() {
  static SpeechEngine engine;
  return engine;
}

int32_t SpeechInit(const char* modelPath, const char* /*decoderDirectory*/, int32_t keySeed) {
  SpeechEngine& engine = TheSpeechEngine();
  if (engine.model) return kSpeechInitAlreadyInitialised;
  auto model = std::make_unique<AcousticModelSet>();
  if (!LoadAcousticModel(*model, modelPath)) return kSpeechInitModelNotLoadable;
  engine.model = std::move(model);
  engine.decoder.reset();
  engine.decoder = std::make_unique<ViterbiDecoder>();
  engine.lexiconLoaded = false;
  engine.fillerModels.clear();
  engine.fillerModels.push_back(engine.model->backgroundId);
  engine.descrambleKey = DeriveDescrambleKey(keySeed);
  engine.phoneThreshold = 0.7f;
  engine.wordThreshold = 0.6f;
  engine.lastPhraseIndex = -1;
  return kSpeechInitLoaded;
}

void SpeechSetThresholds(float phoneThreshold, float wordThreshold) {
  SpeechEngine& engine = TheSpeechEngine();
  engine.phoneThreshold = phoneThreshold;
  engine.wordThreshold = wordThreshold;
}

void SpeechReset() {
  SpeechEngine& engine = TheSpeechEngine();
  engine.model.reset();
  engine.network.reset();
  engine.decoder.reset();
  engine.phrases.clear();
  engine.lexicon.clear();
  engine.fillerModels.clear();
}

}  // namespace pelutiko
