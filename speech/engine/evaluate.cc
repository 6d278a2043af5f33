// SpeechEvaluate: one recording against the expected phrase of the loaded unit.

#include <memory>

#include "speech/engine/speech_engine.h"
#include "speech/features/features.h"
#include "speech/recognition/recognition_network.h"
#include "speech/recognition/utterance_scoring.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

namespace {

constexpr int32_t kSampleRate = 16000;

void ClearSubScores(SpeechEngine& engine) {
  engine.phonePassRatio = 0.0f;
  engine.meanPhoneScore = 0.0f;
  engine.wordPassRatio = 0.0f;
  engine.meanWordScore = 0.0f;
}

// The candidate list may be reused only while it still describes the loaded list.
bool CandidatesStillValid(const SpeechEngine& engine, int32_t expected) {
  if (engine.candidatePhrases.empty() || engine.candidatePhrases.front() != expected) return false;
  for (int32_t index : engine.candidatePhrases) {
    if (index < 0 || static_cast<size_t>(index) >= engine.phrases.size()) return false;
  }
  return true;
}

}  // namespace

float SpeechEvaluateDetailed(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex,
                             int32_t /*mode*/, EvaluationDetails* details) {
  EvaluationDetails scratch;
  EvaluationDetails& out = details != nullptr ? *details : scratch;
  out = EvaluationDetails{};
  SpeechEngine& engine = TheSpeechEngine();

  // An index outside the loaded list (or no list, or no model) cannot be evaluated; the
  // candidate scan and the phrase's entry both need a valid one.
  if (!engine.model || !engine.decoder || engine.phrases.empty() || expectedPhraseIndex < 0 ||
      static_cast<size_t>(expectedPhraseIndex) >= engine.phrases.size()) {
    ClearSubScores(engine);
    return 0.0f;
  }

  if (expectedPhraseIndex != engine.lastPhraseIndex || !CandidatesStillValid(engine, expectedPhraseIndex)) {
    BuildCandidateList(engine.phrases, expectedPhraseIndex, engine.candidatePhrases);
    engine.lastPhraseIndex = expectedPhraseIndex;
  }
  out.candidates = engine.candidatePhrases;
  ClearSubScores(engine);

  if (samples == nullptr || sampleCount < kMinimumEvaluationSamples) {
    out.outcome = EvaluationOutcome::kTooShort;
    return 0.0f;
  }

  // The result is not consulted: a quiet recording is evaluated at its own level. The caller's
  // buffer keeps the normalised samples.
  NormalizePeak(samples, sampleCount);
  Waveform waveform;
  waveform.samples.assign(samples, samples + sampleCount);
  waveform.sampleCount = sampleCount;
  waveform.channels = 1;
  waveform.sampleRate = kSampleRate;
  FeatureMatrix features = ComputeFeatures(waveform, true);
  waveform = Waveform{};
  out.frameCount = features.rows;

  AcousticModelSet& models = *engine.model;
  ViterbiDecoder& decoder = *engine.decoder;
  // The trellis of a previous evaluation belongs to the network about to be replaced.
  decoder.Clear();
  engine.network = std::make_unique<RecognitionNetwork>();
  RecognitionNetwork& network = *engine.network;
  decoder.SetNetwork(&network);
  AddBackgroundLoop(network, engine.fillerModels, models.shortPauseId, models.shortPauseId);
  // End-node positions of the candidates; a candidate that adds no end node has none and
  // leaves the others' positions as they are.
  const auto firstPhrasePosition = static_cast<int32_t>(network.endNodes.size());
  std::vector<int32_t> endPosition;
  for (int32_t index : engine.candidatePhrases) {
    const auto before = static_cast<int32_t>(network.endNodes.size());
    const PhraseEntry& phrase = engine.phrases[static_cast<size_t>(index)];
    if (engine.lexiconLoaded) {
      AddPhraseFromLexicon(network, phrase, engine.lexicon, models.silenceId, models.shortPauseId);
    } else {
      AddPhraseFromModels(network, phrase.modelIds, models.shortPauseId);
    }
    endPosition.push_back(static_cast<int32_t>(network.endNodes.size()) > before ? before : -1);
  }
  const int32_t expectedPosition = endPosition.front();
  if (expectedPosition < 0) {
    out.outcome = EvaluationOutcome::kNoExpectedEnd;
    return 0.0f;
  }

  decoder.SetModels(&models);
  if (!decoder.Prepare(features.rows)) {
    out.outcome = EvaluationOutcome::kUnsearchable;
    return 0.0f;
  }
  decoder.Run(features, 0, features.rows);
  features = FeatureMatrix{};

  const int32_t best = decoder.BestEnd(firstPhrasePosition);
  for (size_t k = 0; k < endPosition.size(); ++k) {
    if (best >= 0 && endPosition[k] == best) out.winningCandidate = static_cast<int32_t>(k);
  }
  if (best != expectedPosition) {
    out.outcome = best < 0 ? EvaluationOutcome::kNoLiveEnd : EvaluationOutcome::kCompetitorWon;
    return 0.0f;
  }
  const std::optional<Alignment> alignment =
      decoder.Backtrace(network.endNodes[static_cast<size_t>(expectedPosition)]);
  if (!alignment) {
    out.outcome = EvaluationOutcome::kNoLiveEnd;
    return 0.0f;
  }

  ScoringSettings settings;
  settings.silenceId = models.silenceId;
  settings.shortPauseId = models.shortPauseId;
  settings.phoneThreshold = engine.phoneThreshold;
  settings.wordThreshold = engine.wordThreshold;
  PhraseEntry& expected = engine.phrases[static_cast<size_t>(expectedPhraseIndex)];
  out.scoring = ScoreAlignment(*alignment, expected, settings);
  out.outcome = EvaluationOutcome::kScored;
  engine.phonePassRatio = out.scoring.phonePassRatio;
  engine.meanPhoneScore = out.scoring.meanPhoneScore;
  engine.wordPassRatio = out.scoring.wordPassRatio;
  engine.meanWordScore = out.scoring.meanWordScore;

  const float weighted = out.scoring.score;
  const float result = weighted * 100.0f;
  expected.score = result;
  decoder.Clear();
  return result;
}

float SpeechEvaluate(int16_t* samples, int32_t sampleCount, int32_t expectedPhraseIndex, int32_t mode) {
  return SpeechEvaluateDetailed(samples, sampleCount, expectedPhraseIndex, mode, nullptr);
}

}  // namespace pelutiko
