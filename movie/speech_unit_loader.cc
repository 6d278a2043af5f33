#include "movie/speech_unit_loader.h"

#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_data.h"

namespace pelutiko {

int EngineUnitLoader::Init(const std::string& modelPath, const std::string& decoderDir, int32_t keySeed) {
  return SpeechInit(modelPath.c_str(), decoderDir.c_str(), keySeed);
}

void EngineUnitLoader::SetThresholds(float phoneThreshold, float wordThreshold) {
  SpeechSetThresholds(phoneThreshold, wordThreshold);
}

int EngineUnitLoader::LoadPhrases(const std::string& path) { return SpeechLoadPhrases(path.c_str()); }

void EngineUnitLoader::Reset() { SpeechReset(); }

void EngineUnitLoader::SetAllPhrasesCompete(bool allCompete) {
  SpeechEngineOptions options = TheSpeechEngine().Options();
  options.allPhrasesCompete = allCompete;
  TheSpeechEngine().SetOptions(options);
}

}  // namespace pelutiko
