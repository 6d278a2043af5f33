// Evaluation: one recording against the expected phrase of the loaded unit.

#include <memory>

#include "speech/engine/speech_engine.h"
#include "speech/features/features.h"
#include "speech/recognition/recognition_network.h"
#include "speech/recognition/utterance_scoring.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

namespace {

constexpr int32_t kSampleRate = 16000;

// The expected phrase's words, each good when the scored words that fall on it are all
// good (and there is at least one). The first phone of a phrase of model ids carries no word
// index; it belongs to the first word.
std::vector<WordDecision> DecideWords(const PhraseEntry& phrase, const AlignmentScore& scoring) {
  std::vector<WordDecision> decisions(phrase.words.size());
  std::vector<int32_t> seen(phrase.words.size(), 0);
  for (size_t w = 0; w < phrase.words.size(); ++w) decisions[w].word = phrase.words[w];
  for (const ScoredWord& word : scoring.words) {
    const auto w = static_cast<size_t>(word.wordIndex < 0 ? 0 : word.wordIndex);
    if (w >= decisions.size()) continue;
    decisions[w].good = (seen[w] == 0 || decisions[w].good) && word.good;
    seen[w] += 1;
  }
  return decisions;
}

}  // namespace

void SpeechEngine::ClearSubScores() {
  phonePassRatio = 0.0f;
  meanPhoneScore = 0.0f;
  wordPassRatio = 0.0f;
  meanWordScore = 0.0f;
  wordDecisions.clear();
}

// The candidate list may be reused only while it still describes the loaded list.
bool SpeechEngine::CandidatesStillValid(int32_t expected) const {
  if (candidatePhrases.empty() || candidatePhrases.front() != expected) return false;
  for (int32_t index : candidatePhrases) {
    if (index < 0 || static_cast<size_t>(index) >= phrases.size()) return false;
  }
  return true;
}

float SpeechEngine::EvaluateDetailed(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex,
                                     int32_t /*mode*/, EvaluationDetails* details) {
  EvaluationDetails scratch;
  EvaluationDetails& out = details != nullptr ? *details : scratch;
  out = EvaluationDetails{};

  // An index outside the loaded list (or no list, or no model) cannot be evaluated; the
  // candidate scan and the phrase's entry both need a valid one.
  if (!model || !decoder || phrases.empty() || expectedPhraseIndex < 0 ||
      static_cast<size_t>(expectedPhraseIndex) >= phrases.size()) {
    ClearSubScores();
    return 0.0f;
  }

  if (expectedPhraseIndex != lastPhraseIndex || !CandidatesStillValid(expectedPhraseIndex)) {
    BuildCandidateList(phrases, expectedPhraseIndex, candidatePhrases,
                       options_.allPhrasesCompete ? phrases.size() : kMaxCandidates);
    lastPhraseIndex = expectedPhraseIndex;
  }
  out.candidates = candidatePhrases;
  ClearSubScores();

  if (samples == nullptr || sampleCount < kMinimumEvaluationSamples) {
    out.outcome = EvaluationOutcome::kTooShort;
    return 0.0f;
  }

  // The result is not consulted: a quiet recording is evaluated at its own level. The caller's
  // buffer keeps the normalised samples.
  NormalizePeak(samples, sampleCount);
  FeatureMatrix features =
      ComputeFeatures(std::span<const int16_t>(samples, static_cast<size_t>(sampleCount)), kSampleRate, true);
  out.frameCount = features.rows;

  const AcousticModelSet& models = *model;
  ViterbiDecoder& search = *decoder;
  // The trellis of a previous evaluation belongs to the network about to be replaced.
  search.Clear();
  network = std::make_unique<RecognitionNetwork>();
  RecognitionNetwork& graph = *network;
  search.SetNetwork(&graph);
  AddBackgroundLoop(graph, fillerModels, models.shortPauseId, models.shortPauseId);
  // End-node positions of the candidates; a candidate that adds no end node has none and
  // leaves the others' positions as they are.
  const auto firstPhrasePosition = static_cast<int32_t>(graph.endNodes.size());
  std::vector<int32_t> endPosition;
  for (int32_t index : candidatePhrases) {
    const auto before = static_cast<int32_t>(graph.endNodes.size());
    const PhraseEntry& phrase = phrases[static_cast<size_t>(index)];
    if (lexiconLoaded) {
      AddPhraseFromLexicon(graph, phrase, lexicon, models.silenceId, models.shortPauseId);
    } else {
      AddPhraseFromModels(graph, phrase.modelIds, models.shortPauseId);
    }
    endPosition.push_back(static_cast<int32_t>(graph.endNodes.size()) > before ? before : -1);
  }
  const int32_t expectedPosition = endPosition.front();
  if (expectedPosition < 0) {
    out.outcome = EvaluationOutcome::kNoExpectedEnd;
    return 0.0f;
  }

  search.SetModels(&models);
  if (!search.Prepare(features.rows)) {
    out.outcome = EvaluationOutcome::kUnsearchable;
    return 0.0f;
  }
  search.Run(features, 0, features.rows);
  features = FeatureMatrix{};

  const int32_t best = search.BestEnd(firstPhrasePosition);
  for (size_t k = 0; k < endPosition.size(); ++k) {
    if (best >= 0 && endPosition[k] == best) out.winningCandidate = static_cast<int32_t>(k);
  }
  if (best != expectedPosition) {
    out.outcome = best < 0 ? EvaluationOutcome::kNoLiveEnd : EvaluationOutcome::kCompetitorWon;
    return 0.0f;
  }
  const std::optional<Alignment> alignment =
      search.Backtrace(graph.endNodes[static_cast<size_t>(expectedPosition)]);
  if (!alignment) {
    out.outcome = EvaluationOutcome::kNoLiveEnd;
    return 0.0f;
  }

  ScoringSettings settings;
  settings.silenceId = models.silenceId;
  settings.shortPauseId = models.shortPauseId;
  settings.phoneThreshold = phoneThreshold;
  settings.wordThreshold = wordThreshold;
  PhraseEntry& expected = phrases[static_cast<size_t>(expectedPhraseIndex)];
  out.scoring = ScoreAlignment(*alignment, expected, settings);
  out.outcome = EvaluationOutcome::kScored;
  phonePassRatio = out.scoring.phonePassRatio;
  meanPhoneScore = out.scoring.meanPhoneScore;
  wordPassRatio = out.scoring.wordPassRatio;
  meanWordScore = out.scoring.meanWordScore;
  wordDecisions = DecideWords(expected, out.scoring);

  const float weighted = out.scoring.score;
  const float result = weighted * 100.0f;
  expected.score = result;
  search.Clear();
  return result;
}

}  // namespace pelutiko
