#pragma once
// The four engine operations that loading and unloading a unit needs. The real loader
// (audio/engine_unit_loader.h) calls the program's speech engine; tests use a fake.
#include <cstdint>
#include <string>

namespace pelutiko {

class SpeechUnitLoader {
 public:
  virtual ~SpeechUnitLoader() = default;
  // 0 on success, non-zero otherwise (also when a unit is already loaded).
  virtual int Init(const std::string& modelPath, const std::string& decoderDir, int32_t keySeed) = 0;
  virtual void SetThresholds(float phoneThreshold, float wordThreshold) = 0;
  // Number of phrases loaded; 0 on failure.
  virtual int LoadPhrases(const std::string& path) = 0;
  virtual void Reset() = 0;
  // Whether every phrase of the units loaded from now on competes in the search (a course
  // setting); loaders that cannot change it ignore it.
  virtual void SetAllPhrasesCompete(bool) {}
};

}  // namespace pelutiko
