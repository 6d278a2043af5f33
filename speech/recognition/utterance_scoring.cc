/*
 * Prepares an utterance for evaluation and turns its aligned frames into a score. ScoreAlignment
 * makes one pass over the frames, gathering runs of one model into phones and phones into words,
 * with pauses left unscored. PhoneConfidence rates a phone from its summed frame scores;
 * thresholds on phones and words then yield pass ratios, which are combined with the mean
 * confidences into the final score.
 */
#include "speech/recognition/utterance_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pelutiko {

namespace {

constexpr float kPeakFloor = 1000.0f;
constexpr float kTargetPeak = 25000.0f;
constexpr float kPassGate = 0.5f;
constexpr int32_t kWordPassPercentage = 50;
constexpr float kPhoneWeight = 0.6f;

bool IsUsableCandidate(const PhraseEntry& phrase) {
  if (phrase.wordCount > 0) return true;
  return !phrase.words.empty() && phrase.words.front().size() > 1;
}

}  // namespace

void BuildCandidateList(const PhraseList& phrases, int32_t expected, std::vector<int32_t>& candidates,
                        size_t maxCandidates) {
  candidates.clear();
  candidates.push_back(expected);
  const auto count = static_cast<int32_t>(phrases.size());
  // The walk wraps around the list: with 5 phrases and expected 3 it tries 4, 0, 1, 2. The
  // expected phrase must be a valid index, since meeting it again ends the walk, and it counts
  // toward maxCandidates.
  for (int32_t i = (expected + 1) % count; i != expected && candidates.size() < maxCandidates;
       i = (i + 1) % count) {
    if (IsUsableCandidate(phrases[static_cast<size_t>(i)])) candidates.push_back(i);
  }
}

// Returns false for a recording that is too short or too quiet, with the samples unchanged. Only a
// peak below kTargetPeak is scaled; a louder one is accepted as it is.
bool NormalizePeak(int16_t* samples, int32_t count) {
  if (count < kMinimumEvaluationSamples) return false;
  float peak = 0.0f;
  for (int32_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(static_cast<float>(samples[i])));
  if (peak < kPeakFloor) return false;
  if (peak >= kTargetPeak) return true;
  const auto factor = static_cast<float>(25000.0 / static_cast<double>(peak));
  for (int32_t i = 0; i < count; ++i) {
    // A peak of 10000 gives a factor of 2.5, so a sample of -3333 becomes -8332.5 and is stored as
    // -8332.
    const float scaled = factor * static_cast<float>(samples[i]);
    samples[i] = static_cast<int16_t>(static_cast<int32_t>(scaled));  // truncated toward zero
  }
  return true;
}

// Places the phone's score on a scale with the frame mean at 0 and the frame best at 1: -60 with
// best -50 and mean -90 gives 30 / 40 = 0.75. ScoreAlignment passes sums over the same frames, so
// the segment length cancels out. A score below the mean gives a negative result.
float PhoneConfidence(double ss, double sb, double sm) {
  const double spread = sb - sm;
  if (spread == 0.0) return 0.0f;
  return static_cast<float>((ss - sm) / spread);
}

AlignmentScore ScoreAlignment(const Alignment& alignment, const PhraseEntry& phrase,
                              const ScoringSettings& settings) {
  AlignmentScore result;
  auto isPause = [&](int32_t model) { return model == settings.silenceId || model == settings.shortPauseId; };

  float phoneSum = 0.0f;
  int32_t phones = 0;
  int32_t goodPhones = 0;
  float wordSum = 0.0f;
  int32_t wordPhones = 0;
  int32_t wordGoodPhones = 0;
  float wordConfidenceSum = 0.0f;
  int32_t goodWords = 0;

  bool segmentEmpty = true;
  int32_t segmentModel = 0;
  int32_t segmentFirst = 0;
  int32_t segmentLength = 0;
  double ss = 0.0, sb = 0.0, sm = 0.0;
  int32_t previousWord = -1;
  ScoredWord word;

  auto startSegment = [&](int32_t i, int32_t model) {
    const AlignmentFrame& frame = alignment[static_cast<size_t>(i)];
    segmentEmpty = false;
    segmentModel = model;
    segmentFirst = i;
    segmentLength = 1;
    ss = frame.stateScore;
    sb = frame.frameBest;
    sm = frame.frameMean;
  };
  auto closePhone = [&] {
    const float c = PhoneConfidence(ss, sb, sm);
    phoneSum += c;
    wordSum += c;
    wordPhones += 1;
    phones += 1;
    if (c > settings.phoneThreshold) {
      wordGoodPhones += 1;
      goodPhones += 1;
    }
    if (word.phones.empty()) word.wordIndex = alignment[static_cast<size_t>(segmentFirst)].wordIndex;
    word.phones.push_back({segmentModel, segmentFirst, segmentLength, c});
  };
  // Runs right after closePhone, so wordPhones is at least 1 in both divisions.
  auto closeWord = [&] {
    const float confidence = wordSum / static_cast<float>(wordPhones);
    // Integer division: 2 good phones of 3 give 66 and can pass, 1 of 3 gives 33 and cannot.
    const int32_t percentage = (wordGoodPhones * 100) / wordPhones;
    wordConfidenceSum += confidence;
    word.confidence = confidence;
    word.good = confidence > settings.wordThreshold && percentage >= kWordPassPercentage;
    if (word.good) goodWords += 1;
    result.words.push_back(std::move(word));
    word = ScoredWord{};
    wordSum = 0.0f;
    wordPhones = 0;
    wordGoodPhones = 0;
  };

  for (size_t index = 0; index < alignment.size(); ++index) {
    const auto i = static_cast<int32_t>(index);
    const AlignmentFrame& frame = alignment[index];
    // Dropping the last digit gives the states of one model the same value, such as 12 for both
    // 123 and 124, so moving between them does not end the segment.
    const int32_t m = frame.stateCode / 10;
    const int32_t w = frame.wordIndex;
    if (segmentEmpty || segmentModel == m) {
      if (segmentEmpty) {
        startSegment(i, m);
      } else {
        segmentLength += 1;
        ss += frame.stateScore;
        sb += frame.frameBest;
        sm += frame.frameMean;
      }
      previousWord = w;
    } else if (isPause(segmentModel)) {
      startSegment(i, m);  // the pause is not scored; its word was closed when it began
    } else {
      closePhone();
      if (isPause(m) || w != previousWord) closeWord();
      startSegment(i, m);
      previousWord = w;
    }
  }
  // The last phone has no following change of model to close it, so it and its word are closed
  // here.
  if (!segmentEmpty && !isPause(segmentModel)) {
    closePhone();
    closeWord();
  }

  if (phones > 0) {
    result.phonePassRatio = static_cast<float>(goodPhones) / static_cast<float>(phones);
    result.meanPhoneScore = phoneSum / static_cast<float>(phones);
  }
  // The word sub-scores count against the phrase's words, not the words closed.
  if (phrase.wordCount > 0) {
    result.wordPassRatio = static_cast<float>(goodWords) / static_cast<float>(phrase.wordCount);
    result.meanWordScore = wordConfidenceSum / static_cast<float>(phrase.wordCount);
  }
  // Exactly half is not enough: 2 good phones of 4 give a ratio of 0.5 and a score of 0.
  if (result.phonePassRatio <= kPassGate || result.wordPassRatio <= kPassGate) {
    result.score = 0.0f;
    return result;
  }
  const float p = std::min(result.meanPhoneScore, result.phonePassRatio);
  const float q = std::min(result.meanWordScore, result.wordPassRatio);
  // The lower of mean and ratio counts on both levels: phones at 0.8 and 0.9 with words at 0.7 and
  // 1.0 give 0.6 * 0.8 + 0.4 * 0.7 = 0.76.
  result.score = kPhoneWeight * p + (1.0f - kPhoneWeight) * q;
  return result;
}

}  // namespace pelutiko
