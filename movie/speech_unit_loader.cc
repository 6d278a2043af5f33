/*
 * Runs every engine operation as a job on the engine's worker and returns only once that job is
 * done, while the calling thread goes on handling events.
 */
#include "movie/speech_unit_loader.h"

#include "common/serial_worker.h"
#include "movie/wait_with_events.h"
#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_data.h"

namespace pelutiko {

namespace {

template <typename F>
auto OnEngineWorker(F work) {
  return AwaitWithEvents(EngineWorker().Run(std::move(work)));
}

}  // namespace

int EngineUnitLoader::Init(const std::string& modelPath, const std::string& decoderDir, int32_t keySeed) {
  // The captured references stay valid because this frame waits here until the job has finished.
  return OnEngineWorker([&] { return SpeechInit(modelPath.c_str(), decoderDir.c_str(), keySeed); });
}

void EngineUnitLoader::SetThresholds(float phoneThreshold, float wordThreshold) {
  OnEngineWorker([=] { SpeechSetThresholds(phoneThreshold, wordThreshold); });
}

int EngineUnitLoader::LoadPhrases(const std::string& path) {
  return OnEngineWorker([&] { return SpeechLoadPhrases(path.c_str()); });
}

void EngineUnitLoader::Reset() {
  OnEngineWorker([] { SpeechReset(); });
}

void EngineUnitLoader::SetAllPhrasesCompete(bool allCompete) {
  // Changes one option and keeps the others: the current options are read, altered and set back
  // within one job.
  OnEngineWorker([=] {
    SpeechEngineOptions options = TheSpeechEngine().Options();
    options.allPhrasesCompete = allCompete;
    TheSpeechEngine().SetOptions(options);
  });
}

}  // namespace pelutiko
