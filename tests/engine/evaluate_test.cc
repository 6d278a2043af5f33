// SpeechEvaluate through the engine: lifecycle, the cases the scoring leaves open, and
// agreement of the batched search with the plain one on real speech.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_data.h"
#include "speech/recognition/log_math.h"
#include "speech/recognition/utterance_scoring.h"
#include "tests/engine/engine_test_access.h"
#include "tests/features/speech_fixture.h"
#include "tests/models/model_fixtures.h"
#include "tests/recognition/speech_models.h"

namespace pelutiko {

namespace {

constexpr int32_t kSeed = 13579;
constexpr int32_t kPadding = 4800;

// One unit built from two recordings: phrase 0 is the first recording's, phrase 1 the
// second's, phrase 2 has words but no model ids, phrases 3 to 5 are more competitors.
class EvaluateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    TempDir dir;
    ASSERT_TRUE(SpeakToWav("en", "hello world", dir / "a.wav"));
    ASSERT_TRUE(SpeakToWav("en-us", "the cat sat on a mat", dir / "b.wav"));
    speech_ = new std::vector<int16_t>(Padded(LoadWaveform(dir / "a.wav").samples));
    other_ = new std::vector<int16_t>(Padded(LoadWaveform(dir / "b.wav").samples));
  }
  static void TearDownTestSuite() {
    delete speech_;
    delete other_;
  }

  static std::vector<int16_t> Padded(const std::vector<int16_t>& speech) {
    std::vector<int16_t> samples(kPadding, 3);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.insert(samples.end(), kPadding, -2);
    return samples;
  }

  // Four components per phone state and twelve in the background exercise whole and
  // partly filled blocks of the batched likelihoods.
  void SetUp() override {
    const FeatureMatrix fa = EvaluationFeatures(*speech_);
    const FeatureMatrix fb = EvaluationFeatures(*other_);
    const int32_t silence = kPadding / 160 - 2;
    builder_ = std::make_unique<ModelBuilder>(fa, 0, silence, 12);
    p_ = builder_->AddPhones(fa, silence + 2, fa.rows - silence - 2, 6, 4, "p");
    q_ = builder_->AddPhones(fb, silence + 2, fb.rows - silence - 2, 6, 4, "q");
  }

  void TearDown() override { SpeechReset(); }

  void Load() {
    WriteFileBytes(dir_ / "unit.dll", builder_->Bytes());
    LinePhraseFile phrases;
    phrases.text = JoinPhraseLines({"hello world", "the cat", "empty", "cat the", "mat", "sat"});
    std::vector<int32_t> reversed(q_.rbegin(), q_.rend());
    phrases.records = {TwoWordRecord({"hello", "world"}, p_),   TwoWordRecord({"the", "cat"}, q_),
                       TwoWordRecord({"empty", "phrase"}, {}),  TwoWordRecord({"cat", "the"}, reversed),
                       TwoWordRecord({"mat", "mat"}, reversed), TwoWordRecord({"sat", "sat"}, q_)};
    WriteFileBytes(dir_ / "unit.dat", *WriteLinePhraseFile(phrases, DeriveDescrambleKey(kSeed)));
    SpeechReset();
    ASSERT_EQ(SpeechInit((dir_ / "unit.dll").c_str(), "", kSeed), 0);
    SpeechSetThresholds(0.6f, 0.5f);
    ASSERT_EQ(SpeechLoadPhrases((dir_ / "unit.dat").c_str()), 6);
  }

  float Evaluate(int32_t index, EvaluationDetails* details = nullptr,
                 const std::vector<int16_t>* samples = nullptr) {
    std::vector<int16_t> copy = samples != nullptr ? *samples : *speech_;
    return SpeechEvaluateDetailed(copy.data(), static_cast<int32_t>(copy.size()), index, 1, details);
  }

  static std::vector<int16_t>* speech_;
  static std::vector<int16_t>* other_;
  TempDir dir_;
  std::unique_ptr<ModelBuilder> builder_;
  std::vector<int32_t> p_, q_;
};

std::vector<int16_t>* EvaluateTest::speech_ = nullptr;
std::vector<int16_t>* EvaluateTest::other_ = nullptr;

TEST_F(EvaluateTest, ScoresTheExpectedPhraseAndReleasesTheTrellis) {
  Load();
  SpeechEngine& engine = TheSpeechEngine();
  EvaluationDetails details;
  const float score = Evaluate(0, &details);
  ASSERT_EQ(details.outcome, EvaluationOutcome::kScored);
  EXPECT_GT(score, 50.0f);
  EXPECT_LE(score, 100.0f);
  EXPECT_EQ(engine.Phrases()[0].score, score);
  EXPECT_EQ(engine.SubScores().phonePassRatio, details.scoring.phonePassRatio);
  EXPECT_EQ(engine.Decoder()->RowCount(), 0);
  ASSERT_NE(engine.Network(), nullptr);
  EXPECT_EQ(engine.Network()->endNodes.size(), 4u);  // loop, then 0, 1, 3: phrase 2 adds none
  EXPECT_EQ(details.candidates, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(details.winningCandidate, 0);

  // The same recording against phrase 5, whose competitors include phrase 0: phrase 0
  // wins, phrase 5 scores 0 and keeps its score.
  EXPECT_EQ(Evaluate(5, &details), 0.0f);
  EXPECT_EQ(details.outcome, EvaluationOutcome::kCompetitorWon);
  EXPECT_EQ(details.winningCandidate, 1);
  EXPECT_EQ(engine.Phrases()[5].score, -1.0f);
  EXPECT_EQ(engine.SubScores().phonePassRatio, 0.0f);
  EXPECT_GT(engine.Decoder()->RowCount(), 0);  // kept after an early return
}

TEST_F(EvaluateTest, LengthLimitAndCandidateListLifecycle) {
  Load();
  SpeechEngine& engine = TheSpeechEngine();
  EvaluationDetails details;
  std::vector<int16_t> short1599(speech_->begin() + kPadding, speech_->begin() + kPadding + 1599);
  EXPECT_EQ(Evaluate(3, &details, &short1599), 0.0f);
  EXPECT_EQ(details.outcome, EvaluationOutcome::kTooShort);
  EXPECT_EQ(engine.CandidatePhrases(), (std::vector<int32_t>{3, 4, 5, 0}));
  EXPECT_EQ(engine.LastPhraseIndex(), 3);
  EXPECT_EQ(engine.Network(), nullptr);

  std::vector<int16_t> short1600(speech_->begin() + kPadding, speech_->begin() + kPadding + 1600);
  Evaluate(3, &details, &short1600);
  EXPECT_NE(details.outcome, EvaluationOutcome::kTooShort);
  EXPECT_EQ(details.frameCount, 8);

  // The same index again reuses the list as it stands; another index rebuilds it.
  SpeechEngineTestAccess::SetCandidates(engine, {3, 5});
  Evaluate(3, &details, &short1599);
  EXPECT_EQ(engine.CandidatePhrases(), (std::vector<int32_t>{3, 5}));
  Evaluate(5, &details, &short1599);
  EXPECT_EQ(engine.CandidatePhrases(), (std::vector<int32_t>{5, 0, 1, 2}));
  Evaluate(3, &details, &short1599);
  EXPECT_EQ(engine.CandidatePhrases(), (std::vector<int32_t>{3, 4, 5, 0}));
}

// The caller's buffer comes back peak-normalised; a recording too short to evaluate comes
// back untouched.
TEST_F(EvaluateTest, CallersBufferIsLeftPeakNormalised) {
  Load();
  std::vector<int16_t> quiet(*speech_);
  for (int16_t& sample : quiet) sample = static_cast<int16_t>(sample / 4);
  std::vector<int16_t> expected(quiet);
  ASSERT_TRUE(NormalizePeak(expected.data(), static_cast<int32_t>(expected.size())));
  ASSERT_NE(expected, quiet);
  SpeechEvaluate(quiet.data(), static_cast<int32_t>(quiet.size()), 0, 1);
  EXPECT_EQ(quiet, expected);

  std::vector<int16_t> short1599(quiet.begin() + kPadding, quiet.begin() + kPadding + 1599);
  for (int16_t& sample : short1599) sample = static_cast<int16_t>(sample / 4);
  const std::vector<int16_t> before(short1599);
  EXPECT_EQ(SpeechEvaluate(short1599.data(), 1599, 0, 1), 0.0f);
  EXPECT_EQ(short1599, before);
}

// Reloading a phrase file without a new initialisation must not reuse the competitors of the
// old list for the same expected index.
TEST_F(EvaluateTest, ReloadingPhrasesRebuildsTheCandidateList) {
  Load();
  SpeechEngine& engine = TheSpeechEngine();
  std::vector<int16_t> short1599(speech_->begin() + kPadding, speech_->begin() + kPadding + 1599);
  Evaluate(3, nullptr, &short1599);
  SpeechEngineTestAccess::SetCandidates(engine, {3, 5});
  ASSERT_EQ(SpeechLoadPhrases((dir_ / "unit.dat").c_str()), 6);
  Evaluate(3, nullptr, &short1599);
  EXPECT_EQ(engine.CandidatePhrases(), (std::vector<int32_t>{3, 4, 5, 0}));
}

TEST_F(EvaluateTest, IndexOutsideTheListOrNothingLoadedScoresZero) {
  Load();
  SpeechEngine& engine = TheSpeechEngine();
  SpeechEngineTestAccess::SetPhonePassRatio(engine, 0.75f);
  EvaluationDetails details;
  for (int32_t index : {-1, 6, 1000}) {
    EXPECT_EQ(Evaluate(index, &details), 0.0f) << index;
    EXPECT_EQ(details.outcome, EvaluationOutcome::kNotReady);
    EXPECT_EQ(engine.SubScores().phonePassRatio, 0.0f);
  }
  SpeechReset();
  EXPECT_EQ(Evaluate(0, &details), 0.0f);
  EXPECT_EQ(details.outcome, EvaluationOutcome::kNotReady);
}

TEST_F(EvaluateTest, ExpectedPhraseWithoutModelsScoresZero) {
  Load();
  EvaluationDetails details;
  EXPECT_EQ(Evaluate(2, &details), 0.0f);
  EXPECT_EQ(details.outcome, EvaluationOutcome::kNoExpectedEnd);
  EXPECT_EQ(TheSpeechEngine().Phrases()[2].score, -1.0f);
}

TEST_F(EvaluateTest, CrossableModelsInACycleAreRefusedNotFollowedForever) {
  // Background and short pause both crossable: the background loop is such a cycle.
  builder_->file().models[ModelBuilder::kBackground].transitionIndex =
      builder_->file().models[ModelBuilder::kShortPause].transitionIndex;
  Load();
  EvaluationDetails details;
  EXPECT_EQ(Evaluate(0, &details), 0.0f);
  EXPECT_EQ(details.outcome, EvaluationOutcome::kUnsearchable);
}

// The batched search with every kernel the processor has, with and without the worker
// thread, against the plain search: every live cell, the frame statistics and the scorer's
// last frame. Returns the number of differences.
int32_t BatchedSearchDifferences(const RecognitionNetwork& network, const AcousticModelSet& model,
                                 const FeatureMatrix& features, const ViterbiDecoder& plain) {
  int32_t mismatches = 0;
  const LikelihoodKernel original = ActiveLikelihoodKernel();
  for (LikelihoodKernel kernel : {LikelihoodKernel::kPlain, LikelihoodKernel::kSse2, LikelihoodKernel::kAvx2,
                                  LikelihoodKernel::kAvx512}) {
    if (!SelectLikelihoodKernel(kernel)) continue;
    for (bool worker : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << " worker " << worker);
      AcousticModelSet models = model;
      ViterbiDecoder batched;
      batched.SetWorkerThreadAllowed(worker);
      batched.SetKeepAllScores(true);
      batched.SetNetwork(&network);
      batched.SetModels(&models);
      EXPECT_TRUE(batched.Prepare(features.rows));
      // In two pieces, as Run allows; the first ends inside a block of frames.
      batched.Run(features, 0, 37);
      batched.Run(features, 37, features.rows);
      EXPECT_EQ(batched.FramesDone(), plain.FramesDone());
      int32_t differences = 0;
      for (int32_t t = 0; t < features.rows; ++t) {
        differences += batched.FrameBest()[t] != plain.FrameBest()[t];
        differences += batched.FrameMean()[t] != plain.FrameMean()[t];
        for (int32_t c = 0; c < plain.CellsPerRow(); ++c) {
          const TrellisCell x = batched.Cell(t, c);
          const TrellisCell y = plain.Cell(t, c);
          differences += x.backPointer != y.backPointer;
          if (y.backPointer != -1) differences += x.score != y.score || x.stateScore != y.stateScore;
        }
      }
      differences += batched.Scorer().FrameTotal() != plain.Scorer().FrameTotal();
      differences += batched.Scorer().FrameEvaluations() != plain.Scorer().FrameEvaluations();
      for (size_t s = 0; s < models.states.size(); ++s) {
        const auto index = static_cast<int32_t>(s);
        differences += batched.Scorer().CachedScore(index) != plain.Scorer().CachedScore(index);
      }
      EXPECT_EQ(differences, 0);
      mismatches += differences;
    }
  }
  SelectLikelihoodKernel(original);
  return mismatches;
}

// The plain search of a whole recording.
void RunPlainSearch(const RecognitionNetwork& network, const AcousticModelSet& models,
                    const FeatureMatrix& features, ViterbiDecoder& plain) {
  plain.SetNetwork(&network);
  plain.SetModels(&models);
  ASSERT_TRUE(plain.Prepare(features.rows));
  plain.RunStraightforward(features, 0, features.rows);
}

TEST_F(EvaluateTest, BatchedSearchAgreesBitForBitWithThePlainSearch) {
  Load();
  SpeechEngine& engine = TheSpeechEngine();
  EvaluationDetails details;
  Evaluate(0, &details);  // builds the network
  ASSERT_EQ(details.outcome, EvaluationOutcome::kScored);
  const float score = engine.Phrases()[0].score;
  const FeatureMatrix features = EvaluationFeatures(*speech_);
  const RecognitionNetwork network = *engine.Network();  // a copy: every evaluation replaces it

  ViterbiDecoder plain;
  RunPlainSearch(network, *engine.Model(), features, plain);

  // The reference score: the plain search's alignment through the confidence measure.
  ASSERT_EQ(plain.BestEnd(1), 1);
  const auto alignment = plain.Backtrace(network.endNodes[1]);
  ASSERT_TRUE(alignment);
  ScoringSettings settings{engine.Model()->silenceId, engine.Model()->shortPauseId, 0.6f, 0.5f};
  EXPECT_EQ(ScoreAlignment(*alignment, engine.Phrases()[0], settings).score * 100.0f, score);

  EXPECT_EQ(BatchedSearchDifferences(network, *engine.Model(), features, plain), 0);
  const LikelihoodKernel original = ActiveLikelihoodKernel();
  for (LikelihoodKernel kernel : {LikelihoodKernel::kPlain, LikelihoodKernel::kSse2, LikelihoodKernel::kAvx2,
                                  LikelihoodKernel::kAvx512}) {
    if (!SelectLikelihoodKernel(kernel)) continue;
    EXPECT_EQ(Evaluate(0), score) << static_cast<int>(kernel);
  }
  SelectLikelihoodKernel(original);
}

// The course's own units (32 components in every state, as trained) against espeak-ng
// speech of one of their phrases and of something else: the batched search gives the plain
// search's trellis and statistics bit for bit, and the same score with every kernel.
struct CourseUnitCase {
  const char* unit;
  int32_t phrase;
  const char* voice;
  const char* text;
};

class CourseUnitSearchTest : public testing::TestWithParam<CourseUnitCase> {};

int32_t CourseKeySeed() {
  std::ifstream in(std::filesystem::path(PELUTIKO_COURSE_FOLDER) / "Resource" / "course.ini");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("keySeed", 0) == 0) return std::atoi(line.substr(line.find('=') + 1).c_str());
  }
  return 0;
}

TEST_P(CourseUnitSearchTest, BatchedSearchAgreesBitForBitWithThePlainSearch) {
  const CourseUnitCase& c = GetParam();
  const std::filesystem::path unit = std::filesystem::path(PELUTIKO_COURSE_FOLDER) / "Resource" / c.unit;
  SpeechEngine engine;
  ASSERT_EQ(engine.Init((unit.string() + ".dll").c_str(), "", CourseKeySeed()), 0);
  ASSERT_GT(engine.LoadPhrases((unit.string() + ".dat").c_str()), c.phrase);
  engine.SetThresholds(0.6f, 0.5f);
  TempDir dir;
  ASSERT_TRUE(SpeakToWav(c.voice, c.text, dir / "speech.wav"));
  std::vector<int16_t> samples(kPadding, 3);
  const std::vector<int16_t> speech = LoadWaveform(dir / "speech.wav").samples;
  samples.insert(samples.end(), speech.begin(), speech.end());
  samples.insert(samples.end(), kPadding, -2);
  const FeatureMatrix features = EvaluationFeatures(samples);

  std::vector<int16_t> copy = samples;
  const float score = engine.Evaluate(copy.data(), static_cast<int32_t>(copy.size()), c.phrase, 1);
  ASSERT_NE(engine.Network(), nullptr);
  const RecognitionNetwork network = *engine.Network();
  ViterbiDecoder plain;
  RunPlainSearch(network, *engine.Model(), features, plain);
  EXPECT_EQ(BatchedSearchDifferences(network, *engine.Model(), features, plain), 0);

  const LikelihoodKernel original = ActiveLikelihoodKernel();
  for (LikelihoodKernel kernel : {LikelihoodKernel::kPlain, LikelihoodKernel::kSse2, LikelihoodKernel::kAvx2,
                                  LikelihoodKernel::kAvx512}) {
    if (!SelectLikelihoodKernel(kernel)) continue;
    copy = samples;
    EXPECT_EQ(engine.Evaluate(copy.data(), static_cast<int32_t>(copy.size()), c.phrase, 1), score)
        << static_cast<int>(kernel);
  }
  SelectLikelihoodKernel(original);
}

INSTANTIATE_TEST_SUITE_P(Units, CourseUnitSearchTest,
                         testing::Values(CourseUnitCase{"unit1", 1, "en-us", "good morning, how are you"},
                                         CourseUnitCase{"unit1", 3, "en", "i am fine thank you"},
                                         CourseUnitCase{"unit5", 2, "en-us", "a bird and a fish and a cat"}),
                         [](const testing::TestParamInfo<CourseUnitCase>& info) {
                           return std::string(info.param.unit) + "_phrase" +
                                  std::to_string(info.param.phrase);
                         });

// The engine's own exp and log in LogAdd against the C library's: the same outcome and the
// score within 1e-4.
TEST_F(EvaluateTest, ScoresAgreeWithTheCLibraryLogSums) {
  Load();
  EvaluationDetails own, library;
  const float score = Evaluate(0, &own);
  UseCLibraryForLogAdd(true);
  const float reference = Evaluate(0, &library);
  UseCLibraryForLogAdd(false);
  EXPECT_EQ(own.outcome, library.outcome);
  EXPECT_GT(score, 0.0f);
  EXPECT_NEAR(score, reference, 1e-4);
  EXPECT_NEAR(own.scoring.meanPhoneScore, library.scoring.meanPhoneScore, 1e-6);
}

}  // namespace

}  // namespace pelutiko
