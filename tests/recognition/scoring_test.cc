// The confidence measure, peak normalisation and the candidate list.

#include <gtest/gtest.h>

#include "speech/recognition/utterance_scoring.h"

namespace pelutiko {

namespace {

// The frames carry these numbers as model ids. Settings() names 0 and 1 as the pause models, so
// only 3, 4 and 5 count as phones in the expected ratios.
constexpr int32_t kSil = 0, kSp = 1, kA = 3, kB = 4, kC = 5;

// One alignment frame: model, word, state score, frame best, frame mean.
struct F {
  int32_t model;
  // Silence at either end has -1 here, while a short pause carries the index of the word before
  // it, which is what the alignments below rely on.
  int32_t word;
  // Scores are on a log scale where higher is better. Confidence places this value between the
  // frame mean (0) and the frame best (1).
  double state;
  double best;
  double mean;
};

// Every entry becomes two frames unless told otherwise, as a phone takes more than one frame
// in a real alignment (a one-frame phone after a pause keeps the pause's word as the previous
// word).
Alignment MakeAlignment(std::initializer_list<F> entries, size_t framesEach = 2) {
  std::vector<F> frames;
  // Repeating an entry gives consecutive frames, so with the default of 2, entry i covers frames
  // 2i and 2i + 1. Two equal neighbouring entries look like one longer phone, not two.
  for (const F& f : entries) frames.insert(frames.end(), framesEach, f);
  Alignment alignment;
  for (const F& f : frames) {
    AlignmentFrame frame;
    frame.modelId = f.model;
    // The code depends on the model alone, so all frames of a phone share one state and a phone
    // ends only where the model id changes.
    frame.stateCode = f.model * 10 + 2;
    frame.wordIndex = f.word;
    frame.stateScore = f.state;
    frame.frameBest = f.best;
    frame.frameMean = f.mean;
    alignment.push_back(frame);
  }
  return alignment;
}

PhraseEntry Words(int32_t count) {
  PhraseEntry phrase;
  phrase.wordCount = count;
  // The words are "w0", "w1" and so on, matching wordCount. A count of 0 leaves the list empty,
  // which the candidate test uses as its unusable phrase.
  for (int32_t i = 0; i < count; ++i) phrase.words.push_back(std::to_string(i).insert(0, 1, 'w'));
  return phrase;
}

ScoringSettings Settings() {
  ScoringSettings settings;
  settings.silenceId = kSil;
  settings.shortPauseId = kSp;
  // A confidence of 0.5 stays below this, so a Half phone raises the mean scores but not the pass
  // ratio.
  settings.phoneThreshold = 0.6f;
  settings.wordThreshold = 0.5f;
  return settings;
}

// Confidence 1 (best), 0.5 and 0 (mean) phones.
constexpr F Good(int32_t model, int32_t word) { return {model, word, -1.0, -1.0, -3.0}; }
// (-2 + 3) / (-1 + 3) = 0.5.
constexpr F Half(int32_t model, int32_t word) { return {model, word, -2.0, -1.0, -3.0}; }
// The state score equals the frame mean, so the numerator, and with it the confidence, is 0.
constexpr F Poor(int32_t model, int32_t word) { return {model, word, -3.0, -1.0, -3.0}; }

TEST(PhoneConfidenceTest, Table) {
  EXPECT_EQ(PhoneConfidence(-1.0, -1.0, -3.0), 1.0f);
  EXPECT_EQ(PhoneConfidence(-3.0, -1.0, -3.0), 0.0f);
  EXPECT_EQ(PhoneConfidence(-2.0, -1.0, -3.0), 0.5f);
  // (-5 + 3) / (-1 + 3) = -1: a state worse than the mean gives a negative confidence, which is
  // not cut off at 0.
  EXPECT_EQ(PhoneConfidence(-5.0, -1.0, -3.0), -1.0f);
  // Best equal to mean: no state to compare with, no evidence either way.
  EXPECT_EQ(PhoneConfidence(-2.0, -2.0, -2.0), 0.0f);
}

TEST(ScoreAlignmentTest, Table) {
  struct Case {
    const char* name;
    Alignment alignment;
    int32_t wordCount;
    // The mean word score averages the words' own means, so a short word weighs as much as a long
    // one. In "the last phone counts in the last word" the words have 1 and 0.5, giving 0.75,
    // while the three phones average 2/3.
    float score, phonePass, meanPhone, wordPass, meanWord;
    size_t wordsClosed;
  };
  // A word needs more than half of its phones good: phones at 1, 0.5 and 0.5 average 2/3, yet only
  // one in three passes, so that word fails. A word pass ratio of 0.5 or less brings the whole
  // score to 0, even where 4 of 6 phones pass.
  const Case cases[] = {
      {"every aligned state the best: exactly 1",
       MakeAlignment({{kSil, -1, -5, -1, -3},
                      Good(kA, 0),
                      Good(kA, 0),
                      Good(kB, 0),
                      {kSp, 0, -1, -1, -3},
                      Good(kC, 1),
                      {kSil, -1, -2, -1, -3}}),
       2, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 2},
      {"silence and short pause only", MakeAlignment({{kSil, -1, -1, -1, -3}, {kSp, 0, -1, -1, -3}}), 1, 0, 0,
       0, 0, 0, 0},
      {"two of three phones good: 66 %, the word is good",
       MakeAlignment({Good(kA, 0), Good(kB, 0), Half(kC, 0)}), 1, 0.6f * (2.0f / 3) + (1 - 0.6f) * (2.5f / 3),
       2.0f / 3, 2.5f / 3, 1, 2.5f / 3, 1},
      {"one of three phones good: 33 %, not good whatever its confidence",
       MakeAlignment(
           {Good(kA, 0), Half(kB, 0), Half(kC, 0), {kSp, 0, 0, 0, 0}, Good(kA, 1), Good(kB, 1), Good(kC, 1)}),
       2, 0, 4.0f / 6, 5.0f / 6, 0.5f, (2.0f / 3 + 1) / 2, 2},
      {"exactly half the phones good fails the gate", MakeAlignment({Good(kA, 0), Poor(kB, 0)}), 1, 0, 0.5f,
       0.5f, 0, 0.5f, 1},
      {"one of two words good fails the gate",
       MakeAlignment(
           {Good(kA, 0), Good(kB, 0), Good(kC, 0), {kSp, 0, 0, 0, 0}, Good(kA, 1), Poor(kB, 1), Poor(kC, 1)}),
       2, 0, 4.0f / 6, 4.0f / 6, 0.5f, (1.0f + 1.0f / 3) / 2, 2},
      {"a word index change closes the word without a pause", MakeAlignment({Good(kA, 0), Good(kB, 1)}), 2,
       1.0f, 1, 1, 1, 1, 2},
      {"the last phone counts in the last word",
       MakeAlignment({Good(kA, 0), {kSp, 0, 0, 0, 0}, Good(kB, 1), Poor(kC, 1)}), 2, 0, 2.0f / 3, 2.0f / 3,
       0.5f, 0.75f, 2},
      {"a phrase without words has word sub-scores 0", MakeAlignment({Good(kA, -1), Good(kB, -1)}), 0, 0, 1,
       1, 0, 0, 1},
      {"best equal to mean gives confidence 0", MakeAlignment({{kA, 0, -2, -2, -2}, Good(kB, 0)}), 1, 0, 0.5f,
       0.5f, 0, 0.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For "two of three phones good" the confidences are 1, 1 and 0.5. Two reach the threshold, so
    // the pass ratio is 2/3, the mean is 2.5/3, and the score is 0.6 * 0.6667 + 0.4 * 0.8333 =
    // 0.7333.
    const AlignmentScore s = ScoreAlignment(c.alignment, Words(c.wordCount), Settings());
    EXPECT_FLOAT_EQ(s.phonePassRatio, c.phonePass);
    EXPECT_FLOAT_EQ(s.meanPhoneScore, c.meanPhone);
    EXPECT_FLOAT_EQ(s.wordPassRatio, c.wordPass);
    EXPECT_FLOAT_EQ(s.meanWordScore, c.meanWord);
    EXPECT_FLOAT_EQ(s.score, c.score);
    // This counts the words found in the alignment, which can differ from the phrase's word count:
    // a pause-only alignment closes none for a phrase of one word.
    EXPECT_EQ(s.words.size(), c.wordsClosed);
  }
}

TEST(ScoreAlignmentTest, ExactlyOneHundredAndSegmentsForTheTool) {
  const Alignment alignment = MakeAlignment({{kSil, -1, -5, -1, -3},
                                             Good(kA, 0),
                                             Good(kA, 0),
                                             Good(kB, 0),
                                             {kSp, 0, -1, -1, -3},
                                             Good(kC, 1),
                                             {kSil, -1, -2, -1, -3}});
  const AlignmentScore s = ScoreAlignment(alignment, Words(2), Settings());
  // The comparison is exact on purpose. The tolerance of EXPECT_FLOAT_EQ would let a perfect
  // reading come out slightly below 100.
  EXPECT_EQ(s.score * 100.0f, 100.0f);
  ASSERT_EQ(s.words.size(), 2u);
  EXPECT_EQ(s.words[0].wordIndex, 0);
  ASSERT_EQ(s.words[0].phones.size(), 2u);
  EXPECT_EQ(s.words[0].phones[0].modelId, kA);
  // The leading silence takes frames 0 and 1. Dropped pauses still count in the frame numbers, so
  // positions refer to the whole alignment.
  EXPECT_EQ(s.words[0].phones[0].firstFrame, 2);
  // The two neighbouring A entries merge into one phone of 2 * 2 frames.
  EXPECT_EQ(s.words[0].phones[0].frames, 4);
  EXPECT_EQ(s.words[0].phones[1].firstFrame, 6);
  EXPECT_EQ(s.words[1].wordIndex, 1);
  // B takes frames 6 and 7 and the short pause 8 and 9, so C starts at 10.
  EXPECT_EQ(s.words[1].phones[0].firstFrame, 10);
  EXPECT_EQ(s.words[1].phones[0].confidence, 1.0f);
}

TEST(ScoreAlignmentTest, OnePhoneFrameAfterAPauseKeepsThePausesWord) {
  // Dropping a pause segment leaves the previous word as it was, so the one-frame phone B of
  // word 1 is compared with the pause's word 0 when C comes, and closes a word on its own.
  const Alignment alignment = MakeAlignment(
      {Good(kA, 0), Good(kA, 0), {kSp, 0, -1, -1, -3}, Good(kB, 1), Good(kC, 1), Good(kC, 1)}, 1);
  const AlignmentScore s = ScoreAlignment(alignment, Words(2), Settings());
  ASSERT_EQ(s.words.size(), 3u);
  EXPECT_EQ(s.words[1].phones.size(), 1u);
  EXPECT_EQ(s.words[1].phones[0].modelId, kB);
  EXPECT_EQ(s.words[2].phones.size(), 1u);
  EXPECT_EQ(s.words[2].phones[0].frames, 2);
  // The divisor is the phrase's word count, not the number of words closed, so the ratio is 3 / 2
  // and is not capped at 1.
  EXPECT_FLOAT_EQ(s.wordPassRatio, 1.5f);  // three words closed against a word count of 2
}

TEST(NormalizePeakTest, Table) {
  struct Case {
    const char* name;
    int16_t peak;
    int32_t count;
    // True means the input was long and loud enough, not that samples changed: peaks of 25000 and
    // above return true with the samples untouched.
    bool result;
    std::vector<int16_t> expected;  // the first samples after the call
  };
  // The gain is 25000 / peak and is never below 1. A peak of 1000 gives 25, so -3 becomes -75 and
  // 7 becomes 175. The -32768 row checks that the peak is taken by magnitude, in a type wider than
  // 16 bits, as 32768 does not fit in int16_t.
  const Case cases[] = {
      {"too short", 1000, 1599, false, {1000, -3, 7}},
      {"peak 999", 999, 1600, false, {999, -3, 7}},
      {"peak 1000: times 25", 1000, 1600, true, {25000, -75, 175}},
      {"peak 5000: times 5", 5000, 1600, true, {25000, -15, 35}},
      // 8.333333f times -3 rounds to -25.0f in single precision before the truncation.
      {"peak 3000: the product rounded, then truncated toward zero", 3000, 1600, true, {25000, -25, 58}},
      {"peak 25000 unchanged", 25000, 1600, true, {25000, -3, 7}},
      {"peak 32767 unchanged", 32767, 1600, true, {32767, -3, 7}},
      {"peak -32768 unchanged", -32768, 1600, true, {-32768, -3, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler of 1 stays under every peak in the table, so samples[0] alone decides the gain.
    std::vector<int16_t> samples(static_cast<size_t>(c.count), 1);
    samples[0] = c.peak;
    samples[1] = -3;
    samples[2] = 7;
    EXPECT_EQ(NormalizePeak(samples.data(), c.count), c.result);
    EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 3), c.expected);
  }
}

TEST(CandidateListTest, Table) {
  auto list = [](std::vector<int32_t> wordCounts) {
    PhraseList phrases;
    for (int32_t n : wordCounts) phrases.push_back(Words(n));
    return phrases;
  };
  // Phrases 1 and 2 start with no words and a word count of 0. Only their word lists are replaced
  // below, so the length of the first word decides whether they are usable.
  PhraseList oneLetter = list({1, 0, 0, 1});
  oneLetter[1].words = {"ab"};  // no word count, but a first word longer than one character
  oneLetter[2].words = {"a"};
  struct Case {
    const char* name;
    PhraseList phrases;
    int32_t expected;
    std::vector<int32_t> candidates;
  };
  // The search starts after the expected phrase, wraps round, and stops after three competitors or
  // one full round. With 5 expected among six phrases it takes 0, skips 1, takes 2, skips 3 and
  // takes 4.
  const Case cases[] = {
      {"the next three", list({2, 2, 2, 2, 2, 2}), 1, {1, 2, 3, 4}},
      {"wrapping round from the last phrase", list({2, 2, 2, 2, 2}), 4, {4, 0, 1, 2}},
      {"unusable phrases are skipped", list({2, 0, 2, 0, 2, 2}), 5, {5, 0, 2, 4}},
      {"one phrase: no competitors", list({2}), 0, {0}},
      {"fewer usable phrases than competitors", list({2, 0, 2}), 0, {0, 2}},
      {"the expected phrase is first even when unusable", list({0, 2}), 0, {0, 1}},
      {"a long first word without a word count is usable", oneLetter, 0, {0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The leftover 99 shows that the call replaces the list instead of appending to it.
    std::vector<int32_t> candidates = {99};
    BuildCandidateList(c.phrases, c.expected, candidates);
    EXPECT_EQ(candidates, c.candidates);
  }
}

}  // namespace

}  // namespace pelutiko
