#pragma once
// Loading and unloading units in the program's speech engine.
#include <cstdint>
#include <string>

#include "movie/speech_unit_loader.h"

namespace pelutiko {

class SpeechEngine;

// The engine given, which must outlive the loader. Every operation runs on the engine worker
// (after any answer still being scored); the GUI thread keeps its event loop running while it
// waits.
class EngineUnitLoader : public SpeechUnitLoader {
 public:
  explicit EngineUnitLoader(SpeechEngine& engine) : engine_(engine) {}
  int Init(const std::string& modelPath, const std::string& decoderDir, int32_t keySeed) override;
  void SetThresholds(float phoneThreshold, float wordThreshold) override;
  int LoadPhrases(const std::string& path) override;
  void Reset() override;
  void SetAllPhrasesCompete(bool allCompete) override;

 private:
  SpeechEngine& engine_;
};

}  // namespace pelutiko
