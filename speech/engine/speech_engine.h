#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "speech/engine/evaluation_details.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/phrase_data.h"
#include "speech/recognition/recognition_network.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

struct WordDecision {
  std::string word;  // as stored in the phrase data
  bool good = false;
};

struct SpeechEngineOptions {
  // False: the expected phrase competes with the next three usable phrases after it (the
  // candidate window). True: with every usable phrase of the unit, in the same order.
  bool allPhrasesCompete = false;
};

// Receives a one-line reason whenever a model or phrase file is refused.
using SpeechLogCallback = std::function<void(const std::string&)>;

// The sub-scores of the last evaluation (0 when it scored nothing).
struct EvaluationSubScores {
  float phonePassRatio = 0.0f;
  float meanPhoneScore = 0.0f;
  float wordPassRatio = 0.0f;
  float meanWordScore = 0.0f;
};

// One speech engine: a loaded unit (model, phrases, lexicon), the thresholds and the state
// of the last evaluation. A caller may create as many as it likes; each is used by one
// thread at a time, and different engines may run on different threads at once, also when
// they share one loaded model (see Init with a shared model). The program owns one and hands
// it to whoever loads units, scores answers or looks up a phrase.
//
// The process-wide Speech* functions below act on one default engine (TheSpeechEngine()),
// kept for the course tool and the engine's tests.
//
// The record changes only through the operations; the views below read it.
class SpeechEngine {
 public:
  SpeechEngine();
  explicit SpeechEngine(SpeechEngineOptions options);
  ~SpeechEngine();
  SpeechEngine(const SpeechEngine&) = delete;
  SpeechEngine& operator=(const SpeechEngine&) = delete;

  // Reads a model file for sharing between engines; the reason names what is wrong.
  static Result<std::shared_ptr<const AcousticModelSet>> LoadModel(const char* modelPath);

  // SpeechInit: loads the model file and prepares the decoder, key and thresholds (0.7,
  // 0.6). decoderDirectory is accepted and unused. Returns one of the kSpeechInit codes; on
  // a failure nothing changes.
  int32_t Init(const char* modelPath, const char* decoderDirectory, int32_t keySeed);
  // The same with a model already loaded (by LoadModel), shared with other engines.
  int32_t Init(std::shared_ptr<const AcousticModelSet> sharedModel, int32_t keySeed);
  void SetThresholds(float phone, float word);
  // Destroys model, network and decoder and empties phrases, lexicon and fillerModels.
  void Reset();
  // Replaces the phrases and lexicon with the file at `path`: the number of phrases, 0 on
  // failure (also when no model is loaded).
  int32_t LoadPhrases(const char* path);
  // Scores a recording against phrase expectedPhraseIndex; at most 100, 0 for a rejection.
  // The caller's samples are left peak-normalised (a recording of at least 1600 samples).
  // A scored evaluation also leaves its result in that phrase's `score`.
  float Evaluate(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode);
  float EvaluateDetailed(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode,
                         EvaluationDetails* details);

  // The expected phrase's words after the last evaluation, in phrase order, each good or
  // not; empty when the last evaluation scored nothing.
  const std::vector<WordDecision>& WordDecisions() const { return wordDecisions; }

  void SetLogCallback(SpeechLogCallback callback) { log_ = std::move(callback); }
  const SpeechEngineOptions& Options() const { return options_; }
  void SetOptions(const SpeechEngineOptions& options);

  // Views of the record. Pointers are null when absent (before Init, after Reset); a view
  // stays valid until the next operation on this engine.
  const AcousticModelSet* Model() const { return model.get(); }
  const ViterbiDecoder* Decoder() const { return decoder.get(); }
  // The search graph of the last evaluation.
  const RecognitionNetwork* Network() const { return network.get(); }
  const PhraseList& Phrases() const { return phrases; }
  const Lexicon& LoadedLexicon() const { return lexicon; }
  bool LexiconLoaded() const { return lexiconLoaded; }
  const DescrambleKey& Key() const { return descrambleKey; }
  // Background models of the network's loop.
  const std::vector<int32_t>& FillerModels() const { return fillerModels; }
  float PhoneThreshold() const { return phoneThreshold; }
  float WordThreshold() const { return wordThreshold; }
  int32_t LastPhraseIndex() const { return lastPhraseIndex; }
  const std::vector<int32_t>& CandidatePhrases() const { return candidatePhrases; }
  EvaluationSubScores SubScores() const {
    return {phonePassRatio, meanPhoneScore, wordPassRatio, meanWordScore};
  }

 private:
  // Lets the engine's tests put the record in states no sequence of operations reaches (a
  // candidate list that differs from the one the engine would build).
  friend struct SpeechEngineTestAccess;

  int32_t Adopt(std::shared_ptr<const AcousticModelSet> loaded, int32_t keySeed);
  void Log(const std::string& text) const;
  void ClearSubScores();
  bool CandidatesStillValid(int32_t expected) const;

  std::shared_ptr<const AcousticModelSet> model;  // present = initialised
  std::unique_ptr<ViterbiDecoder> decoder;        // created by Init, reused per evaluation
  std::unique_ptr<RecognitionNetwork> network;    // search graph of the last evaluation
  PhraseList phrases;
  Lexicon lexicon;
  bool lexiconLoaded = false;
  DescrambleKey descrambleKey{};
  std::vector<int32_t> fillerModels;  // background models of the network's loop
  float phoneThreshold = 0.0f;
  float wordThreshold = 0.0f;
  int32_t lastPhraseIndex = 0;
  std::vector<int32_t> candidatePhrases;
  float phonePassRatio = 0.0f;
  float meanPhoneScore = 0.0f;
  float wordPassRatio = 0.0f;
  float meanWordScore = 0.0f;
  std::vector<WordDecision> wordDecisions;

  SpeechEngineOptions options_;
  SpeechLogCallback log_;
};

// The default engine, created at first use.
SpeechEngine& TheSpeechEngine();

// Result codes of SpeechInit.
constexpr int32_t kSpeechInitLoaded = 0;
constexpr int32_t kSpeechInitModelNotLoadable = 1;
constexpr int32_t kSpeechInitAlreadyInitialised = 2;

// The engine's operations on the default engine, as the program uses them.
int32_t SpeechInit(const char* modelPath, const char* decoderDirectory, int32_t keySeed);
void SpeechSetThresholds(float phoneThreshold, float wordThreshold);
void SpeechReset();
int32_t SpeechLoadPhrases(const char* path);
float SpeechEvaluate(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode);
// SpeechEvaluate with the details of the evaluation.
float SpeechEvaluateDetailed(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode,
                             EvaluationDetails* details);
std::vector<WordDecision> SpeechWordDecisions();
void SpeechSetLogCallback(SpeechLogCallback callback);

}  // namespace pelutiko
