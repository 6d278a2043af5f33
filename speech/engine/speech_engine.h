#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "speech/engine/evaluation_details.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/phrase_data.h"
#include "speech/recognition/recognition_network.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

// The speech engine: plain functions over one process-wide record. All of them run on the
// caller's (GUI) thread; nothing is locked and nothing is re-entrant.
struct SpeechEngine {
  std::unique_ptr<AcousticModelSet> model;      // present = initialised
  std::unique_ptr<ViterbiDecoder> decoder;      // created by SpeechInit, reused per evaluation
  std::unique_ptr<RecognitionNetwork> network;  // search graph of the last evaluation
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
};

// The one engine record, zero-initialised at first use.
SpeechEngine& TheSpeechEngine();

// Result codes of SpeechInit.
constexpr int32_t kSpeechInitLoaded = 0;
constexpr int32_t kSpeechInitModelNotLoadable = 1;
constexpr int32_t kSpeechInitAlreadyInitialised = 2;

// Loads the model file and prepares the decoder, key and thresholds (0.7, 0.6).
// decoderDirectory is accepted and unused. Returns one of the codes above; on 1 or 2
// nothing changes.
int32_t SpeechInit(const char* modelPath, const char* decoderDirectory, int32_t keySeed);

void SpeechSetThresholds(float phoneThreshold, float wordThreshold);

// Destroys model, network and decoder and empties phrases, lexicon and fillerModels.
void SpeechReset();

// Replaces the engine's phrases and lexicon with the file at `path`. Returns the number of
// phrases, 0 on failure (also when the engine holds no model).
int32_t SpeechLoadPhrases(const char* path);

// Scores a recording against phrase expectedPhraseIndex; at most 100, 0 for a rejection.
// The caller's samples are left peak-normalised (a recording of at least 1600 samples).
float SpeechEvaluate(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode);

}  // namespace pelutiko
