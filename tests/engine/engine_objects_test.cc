// Engine objects side by side: each with its own unit, in alternation and on two threads;
// one loaded model shared by engines on two threads; the per-word decisions, the log of
// refused files and the option that lets every phrase compete.

#include <gtest/gtest.h>

#include <thread>

#include "speech/engine/speech_engine.h"
#include "tests/features/speech_fixture.h"
#include "tests/models/model_fixtures.h"
#include "tests/recognition/speech_models.h"

namespace pelutiko {

namespace {

constexpr int32_t kSeed = 24680;
// With the 160-sample step used in WriteUnit, 4800 samples are 30 frames of padding at each end of
// a recording.
constexpr int32_t kPadding = 4800;

// The padding holds small constant values, 3 before the speech and -2 after it, so the result is
// 9600 samples longer than the input. WriteUnit counts on this layout when it splits the frames
// into silence and speech.
std::vector<int16_t> Padded(const std::vector<int16_t>& speech) {
  std::vector<int16_t> samples(kPadding, 3);
  samples.insert(samples.end(), speech.begin(), speech.end());
  samples.insert(samples.end(), kPadding, -2);
  return samples;
}

// A unit whose phrase 0 is made from `primary`'s frames and phrase 1 from `other`'s, with
// the background model of `primary`; phrases 2 and 3 are more competitors.
void WriteUnit(const std::filesystem::path& folder, const std::string& name,
               const std::vector<int16_t>& primary, const std::vector<int16_t>& other,
               const std::vector<std::string>& primaryWords, const std::vector<std::string>& otherWords) {
  const FeatureMatrix fa = EvaluationFeatures(primary);
  const FeatureMatrix fb = EvaluationFeatures(other);
  // 4800 / 160 - 2 = 28 frames, two short of the leading padding. The phones below start at frame
  // 30, so the frames next to the boundary belong to neither part.
  const int32_t silence = kPadding / 160 - 2;
  ModelBuilder builder(fa, 0, silence, 12);
  const std::vector<int32_t> p = builder.AddPhones(fa, silence + 2, fa.rows - silence - 2, 6, 4, "p");
  const std::vector<int32_t> q = builder.AddPhones(fb, silence + 2, fb.rows - silence - 2, 6, 4, "q");
  // Bytes() is taken only after both AddPhones calls, because the phrase records below refer to
  // the ids of both sets.
  WriteFileBytes(folder / (name + ".dll"), builder.Bytes());
  const std::vector<int32_t> reversed(q.rbegin(), q.rend());
  // Exchanges the two halves of q, which relies on the six phones requested above. The competitors
  // are thus built from the same models as phrase 1 and differ from it only in order.
  const std::vector<int32_t> swapped = {q[3], q[4], q[5], q[0], q[1], q[2]};
  LinePhraseFile phrases;
  phrases.text = JoinPhraseLines({"first", "second", "third", "fourth", "fifth"});
  phrases.records = {TwoWordRecord(primaryWords, p), TwoWordRecord(otherWords, q),
                     TwoWordRecord({"x", "y"}, reversed), TwoWordRecord({"y", "x"}, swapped),
                     TwoWordRecord({"z", "z"}, reversed)};
  // The phrase file is keyed from kSeed, so an engine has to be initialised with the same seed to
  // read it.
  WriteFileBytes(folder / (name + ".dat"), *WriteLinePhraseFile(phrases, DeriveDescrambleKey(kSeed)));
}

// Everything one evaluation leaves behind that the tests compare, copied out of the engine so that
// the next evaluation can't change it.
struct Outcome {
  float score = 0.0f;
  EvaluationOutcome outcome = EvaluationOutcome::kNotReady;
  float meanPhoneScore = 0.0f;
  std::vector<WordDecision> words;

  // Floats are compared exactly, with no tolerance: the same attempt has to give the same score
  // whatever other engines or threads do. The sizes are compared first, which keeps the index into
  // other.words in range.
  bool operator==(const Outcome& other) const {
    if (score != other.score || outcome != other.outcome || meanPhoneScore != other.meanPhoneScore ||
        words.size() != other.words.size())
      return false;
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i].word != other.words[i].word || words[i].good != other.words[i].good) return false;
    return true;
  }
};

// Lets googletest print a readable outcome when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "score " << o.score << " outcome " << static_cast<int>(o.outcome) << " words "
             << o.words.size();
}

// A recording and the phrase it is scored against.
struct Attempt {
  // Not owned: it points at a recording of the fixture, which lives until the suite is torn down.
  const std::vector<int16_t>* samples;
  int32_t phrase;
};

Outcome Score(SpeechEngine& engine, const Attempt& attempt) {
  // Evaluation peak-normalises the caller's buffer in place. Working on a copy keeps the shared
  // recording unchanged for later attempts and lets two threads score the same one without writing
  // to it.
  std::vector<int16_t> copy = *attempt.samples;
  EvaluationDetails details;
  Outcome o;
  o.score =
      engine.EvaluateDetailed(copy.data(), static_cast<int32_t>(copy.size()), attempt.phrase, 1, &details);
  o.outcome = details.outcome;
  // The sub-scores and word decisions describe the engine's latest evaluation, so they are read
  // before another one starts.
  o.meanPhoneScore = engine.SubScores().meanPhoneScore;
  o.words = engine.WordDecisions();
  return o;
}

// Runs the attempts in order on one engine, so state left by one attempt is present when the next
// begins.
std::vector<Outcome> ScoreAll(SpeechEngine& engine, const std::vector<Attempt>& attempts) {
  std::vector<Outcome> outcomes;
  for (const Attempt& attempt : attempts) outcomes.push_back(Score(engine, attempt));
  return outcomes;
}

class EngineObjectsTest : public testing::Test {
 protected:
  // Runs once for the whole suite. The two units use the same recordings with the roles exchanged:
  // phrase 0 comes from a_ in unitA and from b_ in unitB, so an engine that picked up the other's
  // model or phrases would give different results.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    ASSERT_TRUE(SpeakToWav("en", "hello world", *folder_ / "a.wav"));
    ASSERT_TRUE(SpeakToWav("en-us", "the cat sat on a mat", *folder_ / "b.wav"));
    a_ = new std::vector<int16_t>(Padded(LoadWaveform(*folder_ / "a.wav").samples));
    b_ = new std::vector<int16_t>(Padded(LoadWaveform(*folder_ / "b.wav").samples));
    WriteUnit(folder_->path(), "unitA", *a_, *b_, {"hello", "world"}, {"the", "cat"});
    WriteUnit(folder_->path(), "unitB", *b_, *a_, {"the", "cat"}, {"hello", "world"});
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete folder_;
  }

  static std::string Path(const std::string& name) { return (*folder_ / name).string(); }

  // The order matters: Init puts the thresholds back to their defaults, so they are set after it,
  // and LoadPhrases needs the model and key that Init provides. The 5 is the number of records
  // WriteUnit writes.
  static void Load(SpeechEngine& engine, const std::string& unit) {
    ASSERT_EQ(engine.Init(Path(unit + ".dll").c_str(), "", kSeed), kSpeechInitLoaded);
    engine.SetThresholds(0.6f, 0.5f);
    ASSERT_EQ(engine.LoadPhrases(Path(unit + ".dat").c_str()), 5);
  }

  // The first attempt comes back as the fourth, after other phrases and recordings, so leftovers
  // of those would show as a different outcome. Phrase 1 is also tried twice in a row with
  // different recordings.
  std::vector<Attempt> AttemptsA() const { return {{a_, 0}, {b_, 1}, {a_, 1}, {a_, 0}, {b_, 3}}; }
  std::vector<Attempt> AttemptsB() const { return {{b_, 0}, {a_, 0}, {a_, 1}, {b_, 2}, {b_, 0}}; }

  static TempDir* folder_;
  static std::vector<int16_t>* a_;
  static std::vector<int16_t>* b_;
};

TempDir* EngineObjectsTest::folder_ = nullptr;
std::vector<int16_t>* EngineObjectsTest::a_ = nullptr;
std::vector<int16_t>* EngineObjectsTest::b_ = nullptr;

TEST_F(EngineObjectsTest, TwoEnginesWithTheirOwnUnitsMatchEachAlone) {
  // The reference results: each engine lives in its own block and is gone before the next one is
  // created.
  std::vector<Outcome> aloneA, aloneB;
  {
    SpeechEngine engine;
    Load(engine, "unitA");
    aloneA = ScoreAll(engine, AttemptsA());
  }
  {
    SpeechEngine engine;
    Load(engine, "unitB");
    aloneB = ScoreAll(engine, AttemptsB());
  }
  // The units are told apart: each scores its own first phrase on its own recording.
  ASSERT_EQ(aloneA[0].outcome, EvaluationOutcome::kScored);
  // Without these checks two engines that both failed to score would also compare as equal.
  ASSERT_EQ(aloneB[0].outcome, EvaluationOutcome::kScored);
  EXPECT_GT(aloneA[0].score, 50.0f);
  EXPECT_GT(aloneB[0].score, 50.0f) << aloneB[0];

  // Now both engines exist at once and take turns, so state shared between them would be
  // overwritten at each step.
  SpeechEngine first, second;
  Load(first, "unitA");
  Load(second, "unitB");
  std::vector<Outcome> alternatingA, alternatingB;
  for (size_t i = 0; i < AttemptsA().size(); ++i) {
    alternatingA.push_back(Score(first, AttemptsA()[i]));
    alternatingB.push_back(Score(second, AttemptsB()[i]));
  }
  EXPECT_EQ(alternatingA, aloneA);
  EXPECT_EQ(alternatingB, aloneB);

  std::vector<Outcome> threadA, threadB;
  // The engines keep the state the loop left in them. Each thread uses its own engine and writes
  // its own vector, and both are joined before the results are read.
  std::thread one([&] { threadA = ScoreAll(first, AttemptsA()); });
  std::thread two([&] { threadB = ScoreAll(second, AttemptsB()); });
  one.join();
  two.join();
  EXPECT_EQ(threadA, aloneA);
  EXPECT_EQ(threadB, aloneB);
}

TEST_F(EngineObjectsTest, OneSharedModelOnTwoThreadsScoresAsOneThread) {
  // Loads the model apart from any engine, so that several can be initialised from the one object.
  auto model = SpeechEngine::LoadModel(Path("unitA.dll").c_str());
  ASSERT_TRUE(model.ok()) << model.reason();
  const std::vector<Attempt> left = {{a_, 0}, {b_, 1}, {a_, 4}};
  const std::vector<Attempt> right = {{b_, 1}, {a_, 0}, {b_, 0}};

  SpeechEngine single;
  ASSERT_EQ(single.Init(*model, kSeed), kSpeechInitLoaded);
  single.SetThresholds(0.6f, 0.5f);
  ASSERT_EQ(single.LoadPhrases(Path("unitA.dat").c_str()), 5);
  // One engine scores both lists in sequence, which gives the reference for the two threads.
  const std::vector<Outcome> expectedLeft = ScoreAll(single, left);
  const std::vector<Outcome> expectedRight = ScoreAll(single, right);
  ASSERT_EQ(expectedLeft[0].outcome, EvaluationOutcome::kScored);

  SpeechEngine x, y;
  for (SpeechEngine* engine : {&x, &y}) {
    ASSERT_EQ(engine->Init(*model, kSeed), kSpeechInitLoaded);
    engine->SetThresholds(0.6f, 0.5f);
    ASSERT_EQ(engine->LoadPhrases(Path("unitA.dat").c_str()), 5);
  }
  // Compares the models' identity, not their contents: both engines must refer to the same loaded
  // object.
  EXPECT_EQ(x.Model(), y.Model());
  std::vector<Outcome> gotLeft, gotRight;
  std::thread one([&] { gotLeft = ScoreAll(x, left); });
  std::thread two([&] { gotRight = ScoreAll(y, right); });
  one.join();
  two.join();
  EXPECT_EQ(gotLeft, expectedLeft);
  EXPECT_EQ(gotRight, expectedRight);
}

TEST_F(EngineObjectsTest, WordDecisionsFollowTheExpectedPhrase) {
  SpeechEngine engine;
  Load(engine, "unitA");
  const Outcome scored = Score(engine, {a_, 0});
  ASSERT_EQ(scored.outcome, EvaluationOutcome::kScored);
  ASSERT_EQ(scored.words.size(), 2u);
  EXPECT_EQ(scored.words[0].word, "hello");
  EXPECT_EQ(scored.words[1].word, "world");
  EXPECT_TRUE(scored.words[0].good);
  EXPECT_TRUE(scored.words[1].good);

  // Another phrase wins: nothing was scored, so there are no decisions.
  const Outcome lost = Score(engine, {b_, 0});
  EXPECT_NE(lost.outcome, EvaluationOutcome::kScored);
  EXPECT_TRUE(lost.words.empty());
  // A recording too short to evaluate clears the decisions of the one before.
  Score(engine, {a_, 0});
  // The call above fills the decisions again after the lost evaluation emptied them, so there is
  // something to clear. 1599 samples is one below the shortest length that is evaluated, 1600.
  std::vector<int16_t> tooShort(1599, 100);
  engine.Evaluate(tooShort.data(), 1599, 0, 1);
  EXPECT_TRUE(engine.WordDecisions().empty());

  // The same through the process-wide operations.
  ASSERT_EQ(SpeechInit(Path("unitA.dll").c_str(), "", kSeed), kSpeechInitLoaded);
  SpeechSetThresholds(0.6f, 0.5f);
  ASSERT_EQ(SpeechLoadPhrases(Path("unitA.dat").c_str()), 5);
  std::vector<int16_t> copy = *a_;
  EXPECT_GT(SpeechEvaluate(copy.data(), static_cast<int32_t>(copy.size()), 0, 1), 0.0f);
  // Held as a separate vector, so it stays valid after the reset below.
  const std::vector<WordDecision> decisions = SpeechWordDecisions();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[1].word, "world");
  // Also leaves the default engine uninitialised; a later SpeechInit would otherwise be refused.
  SpeechReset();
  EXPECT_TRUE(SpeechWordDecisions().empty());
}

TEST_F(EngineObjectsTest, RefusedFilesAreLoggedWithTheFileAndTheReason) {
  std::vector<uint8_t> damaged = ReadFileBytes(*folder_ / "unitA.dll");
  damaged.resize(damaged.size() / 2);  // cut inside the state records
  WriteFileBytes(*folder_ / "damaged.dll", damaged);

  // Declared before the engine, whose callback refers to it, so it is destroyed after the engine.
  std::vector<std::string> lines;
  SpeechEngine engine;
  engine.SetLogCallback([&](const std::string& line) { lines.push_back(line); });
  struct Case {
    const char* file;
    const char* reason;
  };
  // The empty name stands for the folder itself, an existing path that is not a file.
  const Case cases[] = {
      {"damaged.dll", "too short"}, {"missing.dll", "no such file"}, {"", "not a regular file"}};
  // One engine serves all cases, since a failed Init leaves it ready for another try. Clearing the
  // lines each time makes the count of one apply to the current case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    lines.clear();
    const std::string path = c.file[0] != '\0' ? Path(c.file) : folder_->path().string();
    EXPECT_EQ(engine.Init(path.c_str(), "", kSeed), kSpeechInitModelNotLoadable);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  }

  // A phrase file read with the wrong key, and one read without a model.
  lines.clear();
  EXPECT_EQ(engine.LoadPhrases(Path("unitA.dat").c_str()), 0);
  // The model loads with any seed; the wrong one shows only when the phrase file is read. The
  // total of two lines below also means that this successful Init logs nothing.
  ASSERT_EQ(engine.Init(Path("unitA.dll").c_str(), "", kSeed + 1), kSpeechInitLoaded);
  EXPECT_EQ(engine.LoadPhrases(Path("unitA.dat").c_str()), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("no model"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(Path("unitA.dat")), std::string::npos) << lines[1];

  // The process-wide operations log through the default engine's callback.
  lines.clear();
  // Set before the reset, so the line expected below also shows that SpeechReset keeps the
  // callback.
  SpeechSetLogCallback([&](const std::string& line) { lines.push_back(line); });
  SpeechReset();
  EXPECT_EQ(SpeechInit(Path("damaged.dll").c_str(), "", kSeed), kSpeechInitModelNotLoadable);
  // The callback refers to a local vector while the default engine outlives this test, so it has
  // to be removed here.
  SpeechSetLogCallback(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("damaged.dll"), std::string::npos) << lines[0];
}

TEST_F(EngineObjectsTest, AllPhrasesCompeteKeepsTheOrderOfTheWindow) {
  SpeechEngine window;
  SpeechEngine all(SpeechEngineOptions{.allPhrasesCompete = true});
  Load(window, "unitA");
  Load(all, "unitA");
  std::vector<int16_t> copy = *a_;
  EvaluationDetails details;
  window.EvaluateDetailed(copy.data(), static_cast<int32_t>(copy.size()), 1, 1, &details);
  // The window is the expected phrase and the three after it, wrapping at the end of the list.
  // With all five competing, phrase 0 follows phrase 4.
  EXPECT_EQ(details.candidates, (std::vector<int32_t>{1, 2, 3, 4}));
  copy = *a_;
  all.EvaluateDetailed(copy.data(), static_cast<int32_t>(copy.size()), 1, 1, &details);
  EXPECT_EQ(details.candidates, (std::vector<int32_t>{1, 2, 3, 4, 0}));
  // Phrase 0, made from this recording, lies outside the window of phrase 1 but competes
  // when every phrase does, and wins.
  EXPECT_EQ(details.outcome, EvaluationOutcome::kCompetitorWon);
  // A position in the candidate list, not a phrase index: entry 4 of {1, 2, 3, 4, 0} is phrase 0.
  EXPECT_EQ(details.winningCandidate, 4);

  // Switching the option rebuilds the list for the same phrase.
  all.SetOptions(SpeechEngineOptions{});
  // The expected index is still 1, and an unchanged index normally reuses the existing list, so
  // only the change of options can cause the rebuild.
  copy = *a_;
  all.EvaluateDetailed(copy.data(), static_cast<int32_t>(copy.size()), 1, 1, &details);
  EXPECT_EQ(details.candidates, (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace

}  // namespace pelutiko
