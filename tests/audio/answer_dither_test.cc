// The answer's dither: at most one unit, the same for the same recording, and with it a
// recording padded with exact zeros gets the decision it gets padded with faint noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/answer_dither.h"
#include "audio/answer_scorer.h"
#include "common/course_settings.h"
#include "speech/engine/speech_engine.h"
#include "tests/audio/audio_fixture.h"

namespace pelutiko {
namespace {

TEST(AnswerDither, AtMostOneUnitTheSameEveryTimeAndNoRunOfZeros) {
  std::vector<int16_t> samples(16000, 0);
  samples[100] = INT16_MAX;
  samples[101] = INT16_MIN;
  samples[102] = 1234;
  std::vector<int16_t> once = samples;
  std::vector<int16_t> again = samples;
  AddAnswerDither(once.data(), static_cast<int32_t>(once.size()));
  AddAnswerDither(again.data(), static_cast<int32_t>(again.size()));
  EXPECT_EQ(once, again);
  int32_t changed = 0;
  int32_t longestZeroRun = 0;
  int32_t run = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_LE(std::abs(once[i] - samples[i]), 1) << "sample " << i;
    changed += once[i] != samples[i];
    run = once[i] == 0 ? run + 1 : 0;
    longestZeroRun = std::max(longestZeroRun, run);
  }
  EXPECT_GE(once[100], INT16_MAX - 1);
  EXPECT_LE(once[101], INT16_MIN + 1);
  // Half the samples move; no 25 ms window stays exactly zero.
  EXPECT_GT(changed, 7000);
  EXPECT_LT(changed, 9000);
  EXPECT_LT(longestZeroRun, 400);
}

// Recordings of the demo course's phrases that exact zeros around them spoil: without the
// dither they are rejected with every phrase once the zeros are long enough, while with faint
// noise (uniform in -3..3) in place of the zeros they are accepted.
TEST(AnswerDither, ZeroPaddingAndFaintNoiseGiveTheSameDecision) {
  struct Case {
    const char* unit;
    int32_t phrase;
    const char* text;
    const char* voice;
  };
  const Case cases[] = {{"unit8", 0, "Five", "en-us"}, {"unit8", 1, "Six", "en-us"}};
  const std::string resource = COURSE_RESOURCE_DIR;
  const auto seed = CourseSettings::LoadFile(resource + "/course.ini").KeySeed();
  ASSERT_TRUE(seed.has_value());
  EngineScorer scorer{TheSpeechEngine()};
  auto accepted = [&](std::vector<int16_t> samples, int32_t expected) {
    return scorer.Evaluate(samples.data(), static_cast<int32_t>(samples.size()), expected) > 0.0f;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " by " + c.voice);
    ASSERT_EQ(SpeechInit((resource + "/" + c.unit + ".dll").c_str(), "", *seed), kSpeechInitLoaded);
    SpeechSetThresholds(0.6f, 0.5f);
    ASSERT_EQ(SpeechLoadPhrases((resource + "/" + c.unit + ".dat").c_str()), 4);
    const std::vector<int16_t> speech = SpokenPhrase(c.text, c.voice);
    ASSERT_FALSE(speech.empty());
    for (const double seconds : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) {
      SCOPED_TRACE(std::to_string(seconds) + " s of padding");
      const auto length = static_cast<size_t>(seconds * 16000);
      const std::vector<int16_t> zeros(length, 0);
      const std::vector<int16_t> zeroPadded = Concat({zeros, speech, zeros});
      const std::vector<int16_t> noisePadded =
          Concat({SteadyNoise(length, 3, 1), speech, SteadyNoise(length, 3, 2)});
      // The comparison below means something only while the phrase is still heard with the
      // noise around it; with the context-dependent models "Five" inside 3 s of faint noise on
      // each side is rejected too, so the check of the phrase itself stops at 2.5 s.
      if (seconds <= 2.5) EXPECT_TRUE(accepted(noisePadded, c.phrase));
      for (int32_t expected = 0; expected < 4; ++expected) {
        EXPECT_EQ(accepted(zeroPadded, expected), accepted(noisePadded, expected)) << "phrase " << expected;
      }
    }
    SpeechReset();
  }
}

}  // namespace
}  // namespace pelutiko
