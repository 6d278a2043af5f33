// The answer cycle with the real speech engine: a unit made from the very segment the cycle
// scores, so that its phrase 0 is sure to win, and "wordMarks" carries the engine's decisions.
#include <gtest/gtest.h>

#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_writer.h"
#include "tests/audio/cycle_harness.h"
#include "tests/models/model_fixtures.h"
#include "tests/qt_printers.h"
#include "tests/recognition/speech_models.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

constexpr int32_t kSeed = 13579;

std::vector<int16_t> Heard(const std::vector<int16_t>& speech) {
  return Concat({SteadyNoise(16000, 30), speech, SteadyNoise(24000, 30, 2)});
}

// The segment the cycle plays back and scores for `heard`.
std::vector<int16_t> SegmentOf(const std::vector<int16_t>& heard) {
  CycleHarness h;
  h.cycle->PrepareRecording();
  h.input->Feed(heard);
  h.cycle->RecordStart(0);
  h.Hear(static_cast<int>(heard.size() / 800));
  h.PlayAll();
  return h.scorer->heard.empty() ? std::vector<int16_t>{} : h.scorer->heard[0];
}

TEST(EngineAnswer, WordMarksCarryTheEnginesDecisions) {
  const std::vector<int16_t> said = SegmentOf(Heard(SpokenPhrase("hello world")));
  const std::vector<int16_t> other = SegmentOf(Heard(SpokenPhrase("table chair")));
  ASSERT_FALSE(said.empty());
  ASSERT_FALSE(other.empty());

  struct Case {
    const char* name;
    bool secondWordFromOther;  // the expected phrase's second word is modelled on other speech
    QString marks;
    bool scoresAboveZero;  // a phrase with a word failed may still score 0
  };
  const Case cases[] = {
      {"both words as said", false, "hello:1|world:1", true},
      {"the second word not as said", true, "hello:1|world:0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const FeatureMatrix fa = EvaluationFeatures(said);
    const FeatureMatrix fb = EvaluationFeatures(other);
    // The lead-in (0.4 s, 40 frames) is quiet; so are the last 0.75 s (75 frames).
    ModelBuilder builder(fa, 0, 36, 12);
    const std::vector<int32_t> p = builder.AddPhones(fa, 40, fa.rows - 75, 6, 4, "p");
    const std::vector<int32_t> q = builder.AddPhones(fb, 40, fb.rows - 75, 6, 4, "q");
    WriteFileBytes(folder / "unit.dll", builder.Bytes());
    const std::vector<int32_t> expected =
        c.secondWordFromOther ? std::vector<int32_t>{p[0], p[1], p[2], q[3], q[4], q[5]} : p;
    LinePhraseFile phrases;
    phrases.text = JoinPhraseLines({"first", "second", "third", "fourth"});
    phrases.records = {TwoWordRecord({"hello", "world"}, expected), TwoWordRecord({"table", "chair"}, q),
                       TwoWordRecord({"x", "y"}, {q[5], q[4], q[3], q[2], q[1], q[0]}),
                       TwoWordRecord({"y", "x"}, {q[3], q[4], q[5], q[0], q[1], q[2]})};
    WriteFileBytes(folder / "unit.dat", *WriteLinePhraseFile(phrases, DeriveDescrambleKey(kSeed)));
    ASSERT_EQ(SpeechInit((folder / "unit.dll").c_str(), "", kSeed), kSpeechInitLoaded);
    SpeechSetThresholds(0.6f, 0.5f);
    ASSERT_EQ(SpeechLoadPhrases((folder / "unit.dat").c_str()), 4);

    CycleHarness h(std::chrono::milliseconds(1000), std::make_unique<EngineScorer>(TheSpeechEngine()));
    h.cycle->PrepareRecording();
    const std::vector<int16_t> heard = Heard(SpokenPhrase("hello world"));
    h.input->Feed(heard);
    h.cycle->RecordStart(0);
    h.Hear(static_cast<int>(heard.size() / 800));
    h.PlayAll();
    SpeechReset();
    ASSERT_EQ(h.movie.calls.size(), 5) << h.movie.calls.join(", ").toStdString();
    ASSERT_TRUE(h.movie.calls[2].startsWith("score="));
    const int score = h.movie.calls[2].mid(6).toInt();
    if (c.scoresAboveZero) EXPECT_GT(score, 0) << h.movie.calls.join(", ").toStdString();
    // An answer scored 0 has no word marked right.
    EXPECT_EQ(h.movie.calls[1], "wordMarks=" + (score > 0 ? c.marks : QString(c.marks).replace(":1", ":0")));
    EXPECT_EQ(h.movie.calls.mid(3), QStringList({"ShowRight", "Play"}));
  }
}

}  // namespace
}  // namespace pelutiko
