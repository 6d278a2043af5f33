/*
 * Checks the speech feature computation from whole recordings down to its single steps. Noise
 * makes repeatable input, MakeWaveform wraps it, and ComputeFeatures turns it into a FeatureMatrix
 * whose rows are frames and whose columns are static values followed by their deltas. The step
 * tests call pre-emphasis, windowing, cepstrum, lifter and deltas directly, with expected values
 * that can be worked out by hand. Where results must match exactly, whole matrices are compared
 * with SameBits. Lifter keeps a cached table between calls, so some tests change its arguments on
 * purpose before computing again.
 */
#include "speech/features/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "speech/features/mel_filters.h"
#include "tests/features/speech_fixture.h"

namespace pelutiko {

namespace {

// The same seed gives the same samples within one standard library, but the standard does not fix
// how uniform_int_distribution draws them. Tests therefore compare two computations or check
// general properties, and never expect particular sample values. The amplitude must fit in 16
// bits, at most 32767, or the cast changes the value.
std::vector<int16_t> Noise(int count, unsigned seed, int amplitude = 8000) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-amplitude, amplitude);
  std::vector<int16_t> samples(count);
  for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
  return samples;
}

// Stricter than comparing floats with ==: memcmp tells 0.0 from -0.0 and accepts identical NaNs.
// The shape and size checks come first, so memcmp never reads past the shorter matrix.
bool SameBits(const FeatureMatrix& a, const FeatureMatrix& b) {
  return a.rows == b.rows && a.cols == b.cols && a.values.size() == b.values.size() &&
         std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(float)) == 0;
}

// A frame needs more samples than one window. At 16 kHz, 1600 samples leave 1200 after the first
// window, which is 7.5 shifts and gives 8 frames; 2000 leave exactly 10 shifts and give 11.
TEST(FrameGeometryTest, FrameCounts) {
  struct Case {
    int32_t samples;
    int32_t rate;
    int32_t frames;
  };
  // 720 = 400 + 2 * 160: the single-precision shift counts an exact multiple one frame more.
  const std::vector<Case> cases = {
      {401, 16000, 1},   {560, 16000, 2},   {720, 16000, 3},       {1600, 16000, 8}, {2000, 16000, 11},
      {2080, 16000, 11}, {2240, 16000, 12}, {320000, 16000, 1998}, {201, 8000, 1},   {1000, 8000, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(FrameCount(c.samples, c.rate), c.frames);
  }
  // Too short a recording may give a count below zero, not just zero, so callers must test for <=
  // 0.
  for (const int32_t samples : {0, 1, 399, 400}) EXPECT_LE(FrameCount(samples, 16000), 0) << samples;
  EXPECT_EQ(WindowLength(16000), 400);
  EXPECT_EQ(FrameShift(16000), 160);
  EXPECT_EQ(WindowLength(8000), 200);
  EXPECT_EQ(FrameShift(8000), 80);
}

// Rows must lie in 1 to 49999 and columns must be positive. A refused size leaves the matrix empty
// instead of keeping its old shape.
TEST(FeatureMatrixTest, CreationLimits) {
  struct Case {
    int32_t rows;
    int32_t cols;
    bool created;
  };
  const std::vector<Case> cases = {{1, 39, true},      {49999, 1, true}, {0, 39, false}, {-1, 39, false},
                                   {50000, 39, false}, {5, 0, false},    {5, -3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
    FeatureMatrix matrix;
    // Starting from a used matrix with a nonzero value shows that Create clears old contents: in
    // the 1x39 case index 4 is still in range and would expose a leftover 1.0.
    ASSERT_TRUE(matrix.Create(3, 3));
    matrix.values[4] = 1.0f;
    EXPECT_EQ(matrix.Create(c.rows, c.cols), c.created);
    EXPECT_EQ(matrix.rows, c.created ? c.rows : 0);
    EXPECT_EQ(matrix.cols, c.created ? c.cols : 0);
    EXPECT_EQ(matrix.values.size(), c.created ? size_t(c.rows) * size_t(c.cols) : 0u);
    for (const float v : matrix.values) ASSERT_EQ(v, 0.0f);
  }
}

TEST(ComputeFeaturesTest, ShapeFollowsTheFrameCount) {
  struct Case {
    int32_t samples;
    int32_t rows;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0}, {1, 0}, {400, 0}, {401, 1}, {560, 2}, {1600, 8}, {2000, 11}, {320000, 1998}}) {
    SCOPED_TRACE(c.samples);
    const FeatureMatrix features = ComputeFeatures(MakeWaveform(Noise(c.samples, 3)), true);
    EXPECT_EQ(features.rows, c.rows);
    // Without frames the column count is zero too, so an empty result is 0x0.
    EXPECT_EQ(features.cols, c.rows > 0 ? kFeatureCount : 0);
    EXPECT_EQ(features.values.size(), size_t(c.rows) * size_t(features.cols));
  }
}

// Guards against reading past the samples when the count claims more than the waveform holds.
TEST(ComputeFeaturesTest, UsesNoMoreSamplesThanTheWaveformHolds) {
  Waveform claimed = MakeWaveform(Noise(1600, 4));
  claimed.sampleCount = 100000;
  const FeatureMatrix features = ComputeFeatures(claimed, true);
  // 1600 samples give 8 rows, while the claimed 100000 would give 623, so the shape alone would
  // already differ.
  EXPECT_TRUE(SameBits(features, ComputeFeatures(MakeWaveform(Noise(1600, 4)), true)));
}

// The logarithm of zero energy would be minus infinity; exact zeros, even without mean
// subtraction, show that the energies are floored before the logarithm.
TEST(ComputeFeaturesTest, SilenceGivesZeros) {
  for (const bool mean : {false, true}) {
    const FeatureMatrix features = ComputeFeatures(MakeWaveform(std::vector<int16_t>(1600, 0)), mean);
    ASSERT_EQ(features.rows, 8);
    for (const float v : features.values) ASSERT_EQ(v, 0.0f);
  }
}

TEST(ComputeFeaturesTest, SingleFrameHasNoDeltas) {
  // 559 is the longest one-frame recording at 16 kHz, since 560 samples already give two frames.
  for (const int32_t samples : {401, 500, 560 - 1}) {
    SCOPED_TRACE(samples);
    const FeatureMatrix raw = ComputeFeatures(MakeWaveform(Noise(samples, 5)), false);
    ASSERT_EQ(raw.rows, 1);
    // With one frame, the replicated edges make every neighbour the frame itself, so each
    // difference is zero.
    for (int j = kStaticCount; j < kFeatureCount; ++j) EXPECT_EQ(raw.Row(0)[j], 0.0f) << j;
    EXPECT_NE(raw.Row(0)[12], 0.0f);
    // With mean subtraction the only frame is its own mean.
    const FeatureMatrix centred = ComputeFeatures(MakeWaveform(Noise(samples, 5)), true);
    for (const float v : centred.values) EXPECT_EQ(v, 0.0f);
  }
}

// Subtracting a constant from a column cancels in the delta differences, so only the static
// columns may move and deltas may differ by rounding alone.
TEST(ComputeFeaturesTest, MeanSubtractionCentresStaticsAndKeepsDeltas) {
  const Waveform waveform = MakeWaveform(Noise(16000, 6));
  const FeatureMatrix raw = ComputeFeatures(waveform, false);
  const FeatureMatrix centred = ComputeFeatures(waveform, true);
  ASSERT_EQ(raw.rows, centred.rows);
  for (int j = 0; j < kFeatureCount; ++j) {
    double sum = 0.0, magnitude = 0.0;
    for (int t = 0; t < raw.rows; ++t) {
      sum += centred.Row(t)[j];
      magnitude += std::fabs(raw.Row(t)[j]);
    }
    if (j < kStaticCount) {
      // The tolerance grows with the column's summed magnitude, because the rounding error left in
      // the sum does too.
      EXPECT_NEAR(sum, 0.0, 1e-5 * magnitude) << j;
    }
    for (int t = 0; t < raw.rows; ++t) {
      if (j >= kStaticCount) {
        ASSERT_NEAR(centred.Row(t)[j], raw.Row(t)[j], 1e-4 * magnitude / raw.rows) << j;
      }
    }
  }
}

TEST(MelFiltersTest, BinRangesAt16kHz) {
  const MelFilters filters = MakeMelFilters(16000, 256);
  EXPECT_FLOAT_EQ(filters.melMax, 2840.0376f);
  // 256 bins cover 0 to 8000 Hz, half the sample rate, so each is 8000 / 256 = 31.25 Hz wide.
  EXPECT_EQ(filters.binWidth, 31.25f);
  struct Range {
    int filter;
    int first;
    int last;
  };
  // Neighbouring filters overlap: filter 1 starts at bin 3 while filter 0 runs to bin 4. The last
  // filter ends at 255, the highest of the 256 bins.
  for (const Range& r :
       std::vector<Range>{{0, 0, 4}, {1, 3, 7}, {2, 5, 10}, {24, 189, 231}, {25, 209, 255}}) {
    SCOPED_TRACE(r.filter);
    EXPECT_EQ(filters.filters[r.filter].firstBin, r.first);
    EXPECT_EQ(filters.filters[r.filter].lastBin, r.last);
  }
  EXPECT_EQ(filters.filters[0].weights[0], 0.0f);  // the DC bin never contributes
  for (const MelFilter& filter : filters.filters) {
    // Weights are stored from firstBin on, so weights[i] belongs to bin firstBin + i; filter 1,
    // with bins 3 to 7, holds five.
    ASSERT_EQ(filter.weights.size(), size_t(filter.lastBin - filter.firstBin + 1));
    EXPECT_LE(filter.lastBin, 255);
    for (const float w : filter.weights) {
      EXPECT_GE(w, 0.0f);
      EXPECT_LE(w, 1.0f);
    }
  }
}

// Each output needs the sample before it, so the result is one shorter than the input and a single
// sample gives nothing.
TEST(StepsTest, PreEmphasis) {
  const std::vector<int16_t> samples = {100, 200, -300, 32767};
  const std::vector<float> y = PreEmphasize(samples.data(), 4);
  ASSERT_EQ(y.size(), 3u);
  EXPECT_EQ(y[0], 200.0f - 0.97f * 100.0f);
  EXPECT_EQ(y[1], -300.0f - 0.97f * 200.0f);
  // This comes to 33058, above the 16-bit maximum, so the result must stay in floating point.
  EXPECT_EQ(y[2], 32767.0f - 0.97f * -300.0f);
  EXPECT_TRUE(PreEmphasize(samples.data(), 1).empty());
}

TEST(StepsTest, WindowIsHammingAndZeroOutsideTheSignal) {
  const std::vector<float> ones(559, 1.0f);  // 560 samples after pre-emphasis
  const std::vector<float> first = WindowFrame(ones, 0, 400);
  ASSERT_EQ(first.size(), 400u);
  EXPECT_NEAR(first[0], 0.08f, 1e-6);
  EXPECT_NEAR(first[399], 0.08f, 1e-6);
  EXPECT_NEAR(first[200], 1.0f, 1e-4);
  // The second frame of 560 samples reaches one sample past the end.
  const std::vector<float> second = WindowFrame(ones, 160, 400);
  // The frame covers positions 160 to 559, but 559 values end at position 558.
  EXPECT_EQ(second[399], 0.0f);
  EXPECT_NE(second[398], 0.0f);
  const std::vector<float> before = WindowFrame(ones, -2, 400);
  EXPECT_EQ(before[0], 0.0f);
  EXPECT_EQ(before[1], 0.0f);
  // Two positions lie before the signal, so index 2 takes the first value with the window weight
  // of index 2: the window stays fixed to the frame, not to the signal.
  EXPECT_EQ(before[2], first[2]);
}

TEST(StepsTest, CepstrumOfFlatEnergies) {
  const std::vector<float> flat(kFilterCount, 2.0f);
  const std::vector<float> c = CepstrumOfFrame(flat.data());
  ASSERT_EQ(c.size(), size_t(kStaticCount));
  // Equal energies cancel against each cosine, leaving only the energy term at index 12: sqrt(2 /
  // 26) times the sum 26 * 2 = 52.
  for (int n = 0; n < kCepstrumCount; ++n) EXPECT_NEAR(c[n], 0.0f, 1e-5) << n;
  EXPECT_NEAR(c[12], 0.27735010f * 52.0f, 1e-4);
}

// Guards against extra single-precision roundings in the cepstrum: only pi / 26 and theta_n
// are floats; the angle (k + 0.5) theta_n, its cosine and the weighted term are not.
TEST(StepsTest, CepstrumRoundsOnlyThetaAndTheSum) {
  std::mt19937 random(21);
  std::uniform_real_distribution<float> logEnergy(0.0f, 25.0f);
  const float piOverFilters = static_cast<float>(3.14159265358979323846 / 26.0);
  const float scale = static_cast<float>(std::sqrt(2.0 / 26.0));
  for (int frame = 0; frame < 50; ++frame) {
    std::vector<float> e(kFilterCount);
    for (float& v : e) v = logEnergy(random);
    const std::vector<float> c = CepstrumOfFrame(e.data());
    for (int n = 1; n <= kCepstrumCount; ++n) {
      const float theta = static_cast<float>(n) * piOverFilters;
      float sum = 0.0f;
      for (int k = 0; k < kFilterCount; ++k) {
        sum = static_cast<float>(sum + static_cast<double>(e[k]) * std::cos((k + 0.5) * theta));
      }
      // Compared exactly, since a tolerance would hide the extra rounding this test looks for.
      ASSERT_EQ(c[n - 1], scale * sum) << "frame " << frame << " c" << n;
    }
  }
}

// The weight of coefficient n is 1 + L/2 sin(pi n / L). With L = 22 it peaks at n = 11 with 1 + 11
// = 12.
TEST(StepsTest, LifterWeights) {
  const std::vector<float> expected = {2.5655,  4.0991,  5.5696,  6.9470,  8.2035,  9.3132,
                                       10.2538, 11.0060, 11.5544, 11.8880, 12.0000, 11.8880};
  std::vector<float> c(12, 1.0f);
  Lifter(c.data(), 22, 12);
  for (int n = 0; n < 12; ++n) EXPECT_NEAR(c[n], expected[n], 1e-4) << n;

  // A different length, a longer count and back: the cached table must follow each change.
  std::vector<float> other(12, 1.0f);
  Lifter(other.data(), 10, 12);
  EXPECT_NEAR(other[4], 6.0f, 1e-5);  // 1 + 5 sin(pi / 2)
  std::vector<float> longer(45, 1.0f);
  // Past n = 22 the sine turns negative, down to 1 - 11 = -10 at n = 33, so the weights are not
  // clamped.
  Lifter(longer.data(), 22, 45);
  for (int n = 0; n < 45; ++n) {
    EXPECT_NEAR(longer[n], 1.0 + 11.0 * std::sin(3.14159265358979 * (n + 1) / 22), 1e-4) << n;
  }
  std::vector<float> again(12, 1.0f);
  Lifter(again.data(), 22, 12);
  EXPECT_EQ(again, c);
  std::vector<float> untouched(12, 1.0f);
  // A length of zero leaves the values as they are; the formula would divide by it.
  Lifter(untouched.data(), 0, 12);
  EXPECT_EQ(untouched, std::vector<float>(12, 1.0f));
}

// Each delta is (x[t+1] - x[t-1] + 2 (x[t+2] - x[t-2])) / 10, with indexes past either end held at
// the first or last row. For the ramp at t = 0 this is (1 - 0 + 2 (2 - 0)) / 10 = 0.5, and for the
// squares at t = 4 it is (16 - 9 + 2 (16 - 4)) / 10 = 3.1.
TEST(StepsTest, DeltasReplicateTheEdges) {
  FeatureMatrix ramp;
  ASSERT_TRUE(ramp.Create(5, 2));
  for (int t = 0; t < 5; ++t) {
    ramp.Row(t)[0] = static_cast<float>(t);
    ramp.Row(t)[1] = static_cast<float>(t * t);
  }
  const FeatureMatrix d = Deltas(ramp);
  ASSERT_EQ(d.rows, 5);
  ASSERT_EQ(d.cols, 2);
  const std::vector<float> expected0 = {0.5f, 0.8f, 1.0f, 0.8f, 0.5f};
  const std::vector<float> expected1 = {0.9f, 2.2f, 4.0f, 4.2f, 3.1f};
  for (int t = 0; t < 5; ++t) {
    EXPECT_FLOAT_EQ(d.Row(t)[0], expected0[t]) << t;
    EXPECT_FLOAT_EQ(d.Row(t)[1], expected1[t]) << t;
  }
  FeatureMatrix single;
  ASSERT_TRUE(single.Create(1, 3));
  single.values = {1.0f, -2.0f, 3.0f};
  EXPECT_EQ(Deltas(single).values, std::vector<float>(3, 0.0f));
  EXPECT_EQ(Deltas(FeatureMatrix{}).rows, 0);
}

// The fast path precomputes the window, filters and DCT cosines once per call; it must give
// exactly the values of the per-frame computation.
TEST(ComputeFeaturesTest, FastPathIsBitIdenticalToTheStraightforwardOne) {
  TempDir dir;
  std::vector<Waveform> waveforms;
  for (const int32_t samples : {401, 560, 561, 1600, 2000, 12345}) {
    // The length also serves as the seed, so each waveform has its own noise.
    waveforms.push_back(MakeWaveform(Noise(samples, samples, 20000)));
  }
  waveforms.push_back(MakeWaveform(Noise(4000, 9, 3)));  // near the energy floor
  waveforms.push_back(MakeWaveform(Noise(4000, 9), 8000));
  ASSERT_TRUE(SpeakToWav("en-us", "Good morning, little panda!", dir / "speech.wav"));
  waveforms.push_back(LoadWaveform(dir / "speech.wav"));
  for (size_t i = 0; i < waveforms.size(); ++i) {
    for (const bool mean : {false, true}) {
      SCOPED_TRACE(testing::Message() << "waveform " << i << " mean " << mean);
      const FeatureMatrix fast = ComputeFeatures(waveforms[i], mean);
      const FeatureMatrix reference = ComputeFeaturesStraightforward(waveforms[i], mean);
      // Two empty matrices would compare equal, so each case must really produce frames.
      ASSERT_GT(fast.rows, 0);
      EXPECT_TRUE(SameBits(fast, reference));
    }
  }
}

// Guards against state carried from one call to the next (the lifter table).
TEST(ComputeFeaturesTest, SameRecordingTwiceGivesTheSameOutput) {
  const Waveform waveform = MakeWaveform(Noise(8000, 11));
  const FeatureMatrix first = ComputeFeatures(waveform, true);
  std::vector<float> other(30, 1.0f);
  // Leaves the cached table built for another length and count, so the next call must rebuild it;
  // the call after that runs with the table already in place.
  Lifter(other.data(), 10, 30);
  EXPECT_TRUE(SameBits(ComputeFeatures(waveform, true), first));
  EXPECT_TRUE(SameBits(ComputeFeatures(waveform, true), first));
}

// Guards against working storage shared between threads (the FFT's scratch space): the
// engine may compute features on a worker thread while another thread does the same.
TEST(ComputeFeaturesTest, ConcurrentCallsGiveTheSameOutput) {
  const Waveform waveform = MakeWaveform(Noise(32000, 13));
  const FeatureMatrix expected = ComputeFeatures(waveform, true);
  // Sized before the threads start, because each one keeps a reference to its own element and
  // growing the outer vector would invalidate it.
  std::vector<std::vector<FeatureMatrix>> results(2);
  std::vector<std::thread> workers;
  for (auto& mine : results) {
    workers.emplace_back([&waveform, &mine] {
      for (int round = 0; round < 40; ++round) mine.push_back(ComputeFeatures(waveform, true));
    });
  }
  // Joining first makes the results complete and lets the main thread read them without a lock.
  for (std::thread& worker : workers) worker.join();
  for (const auto& mine : results) {
    for (const FeatureMatrix& result : mine) EXPECT_TRUE(SameBits(result, expected));
  }
}

}  // namespace

}  // namespace pelutiko
