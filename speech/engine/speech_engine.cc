/*
 * Manages the lifetime of an engine's record. Either Init obtains a model and passes it to Adopt,
 * which prepares everything that LoadPhrases and EvaluateDetailed rely on. A held model marks the
 * engine as initialised, so changing models takes a Reset first. The free functions at the end
 * forward to one shared engine and so see each other's state.
 */
#include "speech/engine/speech_engine.h"

#include <utility>

#include "speech/recognition/compiled_search.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

SpeechEngine::SpeechEngine() = default;
SpeechEngine::SpeechEngine(SpeechEngineOptions options) : options_(options) {}
SpeechEngine::~SpeechEngine() = default;

Result<std::shared_ptr<const AcousticModelSet>> SpeechEngine::LoadModel(const char* modelPath) {
  // Filled while still mutable and handed out as const; on a failure the half-read model dies with
  // this pointer.
  auto loaded = std::make_shared<AcousticModelSet>();
  if (Status status = LoadAcousticModel(*loaded, modelPath); !status) return Fail(status.reason());
  return std::shared_ptr<const AcousticModelSet>(std::move(loaded));
}

int32_t SpeechEngine::Init(const char* modelPath, const char* /*decoderDirectory*/, int32_t keySeed) {
  // Tested before the file is read: a second call costs no loading, and its keySeed is ignored.
  if (model) return kSpeechInitAlreadyInitialised;
  auto loaded = LoadModel(modelPath);
  if (!loaded) {
    Log("model file " + std::string(modelPath != nullptr ? modelPath : "(none)") +
        " refused: " + loaded.reason());
    return kSpeechInitModelNotLoadable;
  }
  return Adopt(std::move(*loaded), keySeed);
}

int32_t SpeechEngine::Init(std::shared_ptr<const AcousticModelSet> sharedModel, int32_t keySeed) {
  if (model) return kSpeechInitAlreadyInitialised;
  if (!sharedModel) return kSpeechInitModelNotLoadable;
  return Adopt(std::move(sharedModel), keySeed);
}

// Needs a non-null model, which both Init overloads ensure. The model is stored first because the
// decoder's blocks and the filler list are built from it.
int32_t SpeechEngine::Adopt(std::shared_ptr<const AcousticModelSet> loaded, int32_t keySeed) {
  model = std::move(loaded);
  decoder = std::make_unique<ViterbiDecoder>();
  // Laid out here, once per adopted model, rather than by every search.
  decoder->SetModelBlocks(BuildModelBlocks(*model));
  lexiconLoaded = false;
  fillerModels.clear();
  fillerModels.push_back(model->backgroundId);
  descrambleKey = DeriveDescrambleKey(keySeed);
  // Overwrites earlier values: SetThresholds(0.5, 0.5) followed by Init leaves 0.7 and 0.6, so
  // thresholds must be set after Init.
  phoneThreshold = 0.7f;
  wordThreshold = 0.6f;
  // No accepted phrase index equals -1, so the next evaluation builds its candidate list anew.
  lastPhraseIndex = -1;
  return kSpeechInitLoaded;
}

void SpeechEngine::SetThresholds(float phone, float word) {
  phoneThreshold = phone;
  wordThreshold = word;
}

// Options and the log callback survive. A shared model is only released here, and lives on while
// another engine holds it.
void SpeechEngine::Reset() {
  model.reset();
  network.reset();
  decoder.reset();
  phrases.clear();
  lexicon.clear();
  fillerModels.clear();
  wordDecisions.clear();
}

void SpeechEngine::SetOptions(const SpeechEngineOptions& options) {
  // The candidate list of the old window must not be reused under the new one.
  if (options.allPhrasesCompete != options_.allPhrasesCompete) lastPhraseIndex = -1;
  options_ = options;
}

void SpeechEngine::Log(const std::string& text) const {
  // Calling an empty std::function would throw, so an engine without a callback drops its
  // messages.
  if (log_) log_(text);
}

float SpeechEngine::Evaluate(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex,
                             int32_t mode) {
  return EvaluateDetailed(samples, sampleCount, expectedPhraseIndex, mode, nullptr);
}

SpeechEngine& TheSpeechEngine() {
  static SpeechEngine engine;
  return engine;
}

int32_t SpeechInit(const char* modelPath, const char* decoderDirectory, int32_t keySeed) {
  return TheSpeechEngine().Init(modelPath, decoderDirectory, keySeed);
}

void SpeechSetThresholds(float phoneThreshold, float wordThreshold) {
  TheSpeechEngine().SetThresholds(phoneThreshold, wordThreshold);
}

void SpeechReset() { TheSpeechEngine().Reset(); }

int32_t SpeechLoadPhrases(const char* path) { return TheSpeechEngine().LoadPhrases(path); }

float SpeechEvaluate(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode) {
  return TheSpeechEngine().Evaluate(samples, sampleCount, expectedPhraseIndex, mode);
}

float SpeechEvaluateDetailed(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode,
                             EvaluationDetails* details) {
  return TheSpeechEngine().EvaluateDetailed(samples, sampleCount, expectedPhraseIndex, mode, details);
}

// Returns a copy, which stays valid after the next evaluation, unlike the reference from the
// member function.
std::vector<WordDecision> SpeechWordDecisions() { return TheSpeechEngine().WordDecisions(); }

void SpeechSetLogCallback(SpeechLogCallback callback) {
  TheSpeechEngine().SetLogCallback(std::move(callback));
}

}  // namespace pelutiko
