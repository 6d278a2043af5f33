/*
 * Drives the process-wide engine through its lifecycle: initialisation, phrase loading, reset and
 * initialisation again. The tests call the Speech functions and then inspect the object behind
 * them through TheSpeechEngine(). That object outlasts each test, so the fixture resets it before
 * and after. Phrase loading depends on the earlier Init twice over: the seed gives the key that
 * reads the file, and the model limits the ids it may contain.
 */
#include "speech/engine/speech_engine.h"

#include <gtest/gtest.h>

#include "tests/engine/engine_test_access.h"
#include "tests/models/model_fixtures.h"

namespace pelutiko {

namespace {

constexpr int32_t kSeed = 583921;

// Each test starts and ends with an uninitialised engine.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpeechReset();
    // Ten named models, whose silence and short pause are found by name. unit2 has six without
    // names, so its special ids are set by hand and must lie in 0 to 5.
    WriteModel("unit1.dll", MakeModelFile(10, 12, 2, true));
    AcousticModelFile unnamed = MakeModelFile(6, 6, 1, false);
    unnamed.silenceId = 5;
    unnamed.shortPauseId = 4;
    unnamed.backgroundId = 3;
    WriteModel("unit2.dll", unnamed);
    WriteFileBytes(folder_ / "broken.dll", {1, 0, 0, 0, 0, 0, 0, 0});
    const DescrambleKey key = DeriveDescrambleKey(kSeed);
    // Six phrases with ids below 10, which fit unit1 only; the line file's four phrases have ids
    // below 6.
    WriteFileBytes(folder_ / "unit1.dat", *WriteTaggedPhraseFile(MakeTaggedPhrases(6, 10), key));
    WriteFileBytes(folder_ / "unit2.dat", *WriteLinePhraseFile(MakeLinePhrases(4, 6), key));
  }
  void TearDown() override { SpeechReset(); }

  void WriteModel(const std::string& name, const AcousticModelFile& file) {
    WriteFileBytes(folder_ / name, *WriteAcousticModelFile(file));
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  int32_t Init(const std::string& name, int32_t seed = kSeed) {
    return SpeechInit(Path(name).c_str(), "", seed);
  }

  TempDir folder_;
};

TEST_F(EngineTest, InitLoadsTheModelAndSetsDefaults) {
  SpeechEngine& engine = TheSpeechEngine();
  ASSERT_EQ(Init("unit2.dll"), kSpeechInitLoaded);
  ASSERT_NE(engine.Model(), nullptr);
  EXPECT_NE(engine.Decoder(), nullptr);
  // Init creates the decoder but no network; that is built by an evaluation.
  EXPECT_EQ(engine.Network(), nullptr);
  EXPECT_EQ(engine.Model()->models.size(), 6u);
  EXPECT_EQ(engine.FillerModels(), std::vector<int32_t>{3});
  EXPECT_EQ(engine.Key(), DeriveDescrambleKey(kSeed));
  EXPECT_EQ(engine.PhoneThreshold(), 0.7f);
  EXPECT_EQ(engine.WordThreshold(), 0.6f);
  EXPECT_EQ(engine.LastPhraseIndex(), -1);
  EXPECT_FALSE(engine.LexiconLoaded());
  SpeechSetThresholds(0.6f, 0.5f);
  EXPECT_EQ(engine.PhoneThreshold(), 0.6f);
  EXPECT_EQ(engine.WordThreshold(), 0.5f);
}

TEST_F(EngineTest, InitTwiceKeepsTheFirstUnit) {
  SpeechEngine& engine = TheSpeechEngine();
  ASSERT_EQ(Init("unit1.dll"), kSpeechInitLoaded);
  SpeechSetThresholds(0.6f, 0.5f);
  // Keeping the address shows that the refused Init didn't replace the decoder with an equal one.
  const ViterbiDecoder* decoder = engine.Decoder();
  // A different unit and a different seed, so a partial takeover of the model or the key would
  // show below.
  EXPECT_EQ(Init("unit2.dll", 1), kSpeechInitAlreadyInitialised);
  EXPECT_EQ(engine.Model()->models.size(), 10u);
  EXPECT_EQ(engine.Decoder(), decoder);
  EXPECT_EQ(engine.Key(), DeriveDescrambleKey(kSeed));
  EXPECT_EQ(engine.PhoneThreshold(), 0.6f);
}

TEST_F(EngineTest, FailedInitLeavesTheEngineUninitialised) {
  SpeechEngine& engine = TheSpeechEngine();
  // There is no reset between the attempts: each failure must leave the engine open to the next
  // Init, up to the successful one at the end.
  for (const char* name : {"missing.dll", "broken.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Init(name), kSpeechInitModelNotLoadable);
    EXPECT_EQ(engine.Model(), nullptr);
  }
  EXPECT_EQ(SpeechInit(nullptr, "", kSeed), kSpeechInitModelNotLoadable);
  EXPECT_EQ(Init("unit1.dll"), kSpeechInitLoaded);
}

TEST_F(EngineTest, ResetUnloadsAndANewUnitCanFollow) {
  SpeechEngine& engine = TheSpeechEngine();
  SpeechReset();  // nothing loaded: harmless
  ASSERT_EQ(Init("unit1.dll"), kSpeechInitLoaded);
  SpeechSetThresholds(0.6f, 0.5f);
  ASSERT_EQ(SpeechLoadPhrases(Path("unit1.dat").c_str()), 6);
  // No evaluation has run, so the network would be null anyway. Placing one here makes the check
  // after the reset meaningful.
  SpeechEngineTestAccess::SetNetwork(engine, std::make_unique<RecognitionNetwork>());
  SpeechReset();
  EXPECT_EQ(engine.Model(), nullptr);
  EXPECT_EQ(engine.Decoder(), nullptr);
  EXPECT_EQ(engine.Network(), nullptr);
  EXPECT_TRUE(engine.Phrases().empty());
  EXPECT_TRUE(engine.LoadedLexicon().empty());
  EXPECT_TRUE(engine.FillerModels().empty());
  // These keep their values until the next initialisation.
  EXPECT_TRUE(engine.LexiconLoaded());
  EXPECT_EQ(engine.PhoneThreshold(), 0.6f);
  SpeechReset();

  ASSERT_EQ(Init("unit2.dll"), kSpeechInitLoaded);
  // Exactly one filler, so nothing of the first unit's list was carried over.
  EXPECT_EQ(engine.FillerModels(), std::vector<int32_t>{3});
  EXPECT_FALSE(engine.LexiconLoaded());
  EXPECT_EQ(engine.PhoneThreshold(), 0.7f);
}

TEST_F(EngineTest, LoadPhrasesFillsAndReplacesTheLists) {
  SpeechEngine& engine = TheSpeechEngine();
  ASSERT_EQ(Init("unit1.dll"), kSpeechInitLoaded);
  ASSERT_EQ(SpeechLoadPhrases(Path("unit1.dat").c_str()), 6);
  EXPECT_TRUE(engine.LexiconLoaded());
  ASSERT_EQ(engine.LoadedLexicon().size(), 9u);
  // Named model: "sil" is 0 and "sp" is 1, both dropped from the pronunciations.
  for (const LexiconEntry& entry : engine.LoadedLexicon()) {
    for (int32_t id : entry.modelIds) {
      EXPECT_NE(id, 0);
      EXPECT_NE(id, 1);
    }
  }
  // A copy, because the next load replaces the engine's list. Had that load appended instead, the
  // size would be 12, not 6.
  const PhraseList first = engine.Phrases();
  ASSERT_EQ(SpeechLoadPhrases(Path("unit1.dat").c_str()), 6);
  ASSERT_EQ(engine.Phrases().size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(engine.Phrases()[i].words, first[i].words);

  // A missing file leaves both lists empty.
  EXPECT_EQ(SpeechLoadPhrases(Path("missing.dat").c_str()), 0);
  // The lists were full before this call, so a failed load clears them and doesn't keep the old
  // phrases.
  EXPECT_TRUE(engine.Phrases().empty());
  EXPECT_TRUE(engine.LoadedLexicon().empty());
}

TEST_F(EngineTest, LoadPhrasesChecksIdsAgainstTheLoadedModel) {
  SpeechEngine& engine = TheSpeechEngine();
  // The line file's ids lie below 6: fine for the six-model unit...
  ASSERT_EQ(Init("unit2.dll"), kSpeechInitLoaded);
  EXPECT_EQ(SpeechLoadPhrases(Path("unit2.dat").c_str()), 4);
  EXPECT_FALSE(engine.LexiconLoaded());
  // Needed because a second Init without a reset is refused.
  SpeechReset();
  // ...and the tagged file's ids (below 10) are refused with it.
  ASSERT_EQ(Init("unit2.dll"), kSpeechInitLoaded);
  EXPECT_EQ(SpeechLoadPhrases(Path("unit1.dat").c_str()), 0);
  // The file is refused as a whole; phrases whose ids would fit are not kept.
  EXPECT_TRUE(engine.Phrases().empty());
  EXPECT_FALSE(engine.LexiconLoaded());
}

TEST_F(EngineTest, LoadPhrasesNeedsTheKeyOfTheSeed) {
  // Init accepts the other seed, as the model file doesn't depend on it; only the phrase file then
  // fails to load.
  ASSERT_EQ(Init("unit1.dll", kSeed + 1), kSpeechInitLoaded);
  EXPECT_EQ(SpeechLoadPhrases(Path("unit1.dat").c_str()), 0);
}

TEST_F(EngineTest, LoadPhrasesBeforeInitLoadsNothing) {
  // The fixture's reset guarantees that no model or key is present here.
  EXPECT_EQ(SpeechLoadPhrases(Path("unit1.dat").c_str()), 0);
  EXPECT_TRUE(TheSpeechEngine().Phrases().empty());
}

}  // namespace

}  // namespace pelutiko
