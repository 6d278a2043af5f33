#pragma once

#include <cstdint>
#include <vector>

#include "speech/models/phrase_data.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

// Turning a recording into a pronunciation score: candidate phrases, peak normalisation and
// the phone/word confidence measure over the expected phrase's alignment. SpeechEvaluate
// itself is declared with the engine (speech/engine/speech_engine.h).

constexpr int32_t kMinimumEvaluationSamples = 1600;  // 0.1 s at 16 kHz
constexpr size_t kMaxCandidates = 4;                 // the expected phrase and 3 competitors

// The expected phrase first, then the next usable phrases after it in list order, wrapping
// round, until there are maxCandidates or the scan is back at the expected phrase. A phrase
// is usable when it has words. `expected` must be an index of `phrases`.
void BuildCandidateList(const PhraseList& phrases, int32_t expected, std::vector<int32_t>& candidates,
                        size_t maxCandidates = kMaxCandidates);

// Scales samples in place so that the peak becomes 25000. Returns false, changing nothing,
// for fewer than 1600 samples or a peak below 1000; true otherwise (a peak of 25000 or more
// is left as it is).
bool NormalizePeak(int16_t* samples, int32_t count);

struct ScoringSettings {
  int32_t silenceId = 0;
  int32_t shortPauseId = 0;
  float phoneThreshold = 0.6f;  // a phone is good above it
  float wordThreshold = 0.5f;   // a word is good above it (with half its phones good)
};

struct PhoneSegment {
  int32_t modelId = 0;
  int32_t firstFrame = 0;
  int32_t frames = 0;
  float confidence = 0.0f;
};

// The phones between two word closings, as the confidence measure groups them.
struct ScoredWord {
  int32_t wordIndex = -1;  // word index of the first phone's first frame
  float confidence = 0.0f;
  bool good = false;
  std::vector<PhoneSegment> phones;
};

struct AlignmentScore {
  float score = 0.0f;  // weighted score, at most 1; 0 when a pass ratio is not above 0.5
  float phonePassRatio = 0.0f;
  float meanPhoneScore = 0.0f;
  float wordPassRatio = 0.0f;
  float meanWordScore = 0.0f;
  std::vector<ScoredWord> words;
};

// Confidence of a phone from the sums over its frames of the aligned state's likelihood
// (ss), the frame's best (sb) and the frame's mean (sm): 1 for the best state, 0 for an
// average one. A segment where best and mean agree has no evidence either way and gets 0.
float PhoneConfidence(double ss, double sb, double sm);

// The confidence measure of an alignment against the expected phrase. Silence and short
// pause segments are not scored. The word sub-scores divide by the phrase's wordCount; a
// phrase without words gets word sub-scores of 0 (and so a score of 0).
AlignmentScore ScoreAlignment(const Alignment& alignment, const PhraseEntry& phrase,
                              const ScoringSettings& settings);

}  // namespace pelutiko
