/*
 * Passes each loader operation to the engine worker as one job and returns its result once the job
 * is done.
 */
#include "audio/engine_unit_loader.h"

#include "common/serial_worker.h"
#include "movie/wait_with_events.h"
#include "speech/engine/speech_engine.h"

namespace pelutiko {

namespace {

// The caller's frame lasts until the wait ends, so Init and LoadPhrases may capture their
// arguments by reference.
template <typename F>
auto OnEngineWorker(F work) {
  return AwaitWithEvents(EngineWorker().Run(std::move(work)));
}

}  // namespace

int EngineUnitLoader::Init(const std::string& modelPath, const std::string& decoderDir, int32_t keySeed) {
  return OnEngineWorker([&] { return engine_.Init(modelPath.c_str(), decoderDir.c_str(), keySeed); });
}

void EngineUnitLoader::SetThresholds(float phoneThreshold, float wordThreshold) {
  OnEngineWorker([this, phoneThreshold, wordThreshold] { engine_.SetThresholds(phoneThreshold, wordThreshold); });
}

int EngineUnitLoader::LoadPhrases(const std::string& path) {
  return OnEngineWorker([&] { return engine_.LoadPhrases(path.c_str()); });
}

void EngineUnitLoader::Reset() {
  OnEngineWorker([this] { engine_.Reset(); });
}

void EngineUnitLoader::SetAllPhrasesCompete(bool allCompete) {
  // Reading, changing and writing the options in one job keeps the other options as they were and
  // lets no other worker job in between.
  OnEngineWorker([this, allCompete] {
    SpeechEngineOptions options = engine_.Options();
    options.allPhrasesCompete = allCompete;
    engine_.SetOptions(options);
  });
}

}  // namespace pelutiko
