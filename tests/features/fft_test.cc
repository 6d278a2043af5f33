/*
 * Checks the in-place real FFT against hand-worked transforms and against a direct DFT in double
 * precision, then the power spectrum built on it, and last the AVX2 transform against the plain
 * one. RealFft overwrites its input with a packed spectrum: element 0 is the real DC bin, element
 * 1 the real Nyquist bin, and then come real and imaginary pairs for the bins between. PackedBin
 * undoes that layout so results can be compared with DirectDft. The random inputs come from fixed
 * seeds, so a failing length fails again on the next run.
 */
#include "speech/features/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "speech/features/fft_instruction_set.h"

namespace pelutiko {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct FftExample {
  const char* name;
  std::vector<float> input;
  std::vector<float> expected;
};

// Samples `f` at n evenly spaced angles over exactly one turn, so a sine or cosine lands wholly in
// bin 1 with no leakage into its neighbours.
std::vector<float> Wave(int n, double (*f)(double)) {
  std::vector<float> v(n);
  for (int t = 0; t < n; ++t) v[t] = static_cast<float>(f(2.0 * kPi * t / n));
  return v;
}

TEST(RealFftTest, KnownTransforms) {
  // Expected values are in the packed order. The ramp 1, 2, 3, 4 has DC 10, Nyquist 1 - 2 + 3 - 4
  // = -2 and bin 1 = -2 + 2i, giving {10, -2, -2, 2}. The sine's -4 at index 3 fixes the sign
  // convention: a positive sine has a negative imaginary part.
  const std::vector<FftExample> examples = {
      {"impulse", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0, 1, 0}},
      {"all ones", {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}},
      {"sine of bin 1", Wave(8, [](double a) { return std::sin(a); }), {0, 0, 0, -4, 0, 0, 0, 0}},
      {"cosine of bin 1", Wave(8, [](double a) { return std::cos(a); }), {0, 0, 4, 0, 0, 0, 0, 0}},
      {"alternating", {1, -1, 1, -1, 1, -1, 1, -1}, {0, 8, 0, 0, 0, 0, 0, 0}},
      {"ramp of four", {1, 2, 3, 4}, {10, -2, -2, 2}},
      {"two points", {3, 1}, {4, 2}},
  };
  for (const FftExample& example : examples) {
    SCOPED_TRACE(example.name);
    std::vector<float> data = example.input;
    ASSERT_EQ(RealFft(data.data(), static_cast<int32_t>(data.size())), 1);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_NEAR(data[i], example.expected[i], 1e-5) << i;
  }
}

TEST(RealFftTest, RejectsBadLengthsAndLeavesDataAlone) {
  // 65536 is a power of two but above the longest length accepted; the others are below 2 or not
  // powers of two.
  for (const int32_t n : {-8, 0, 1, 3, 6, 12, 100, 400, 65536}) {
    SCOPED_TRACE(n);
    // Eight floats beyond the stated length let the comparison catch a write just past the end;
    // for n = -8 or 0 the buffer still has 9 elements.
    std::vector<float> data(std::max(n, 1) + 8);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i) * 0.5f - 3.0f;
    const std::vector<float> before = data;
    EXPECT_EQ(RealFft(data.data(), n), 0);
    EXPECT_EQ(data, before);
  }
}

// Direct DFT in double precision of the bins in `bins`.
std::vector<std::complex<double>> DirectDft(const std::vector<float>& x, const std::vector<int>& bins) {
  const int n = static_cast<int>(x.size());
  std::vector<double> cosines(n), sines(n);
  for (int t = 0; t < n; ++t) {
    cosines[t] = std::cos(2.0 * kPi * t / n);
    sines[t] = std::sin(2.0 * kPi * t / n);
  }
  std::vector<std::complex<double>> out;
  for (const int k : bins) {
    double re = 0, im = 0;
    for (int t = 0; t < n; ++t) {
      // The angle repeats every n steps, so one table of n cosines and sines serves every bin:
      // with n = 8, k = 3 and t = 5, 15 % 8 picks entry 7.
      const int at = static_cast<int>((static_cast<int64_t>(k) * t) % n);
      re += x[t] * cosines[at];
      im -= x[t] * sines[at];
    }
    out.emplace_back(re, im);
  }
  return out;
}

// Bins 0 and n / 2 of a real signal have no imaginary part, which is why both fit in the first two
// elements. Bin 3 is read from elements 6 and 7.
std::complex<double> PackedBin(const std::vector<float>& packed, int k) {
  const int n = static_cast<int>(packed.size());
  if (k == 0) return {packed[0], 0.0};
  if (k == n / 2) return {packed[1], 0.0};
  return {packed[2 * k], packed[2 * k + 1]};
}

TEST(RealFftTest, AgreesWithDirectDftAtEveryLength) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int n = 2; n <= kRealFftMaxLength; n *= 2) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (float& v : x) v = uniform(random);
    std::vector<float> packed = x;
    ASSERT_EQ(RealFft(packed.data(), n), 1);

    // Every bin up to 4096 points; beyond that the edges and a random sample of bins.
    std::vector<int> bins;
    if (n <= 4096) {
      for (int k = 0; k <= n / 2; ++k) bins.push_back(k);
    } else {
      for (const int k : {0, 1, 2, n / 4, n / 2 - 1, n / 2}) bins.push_back(k);
      std::uniform_int_distribution<int> pick(0, n / 2);
      for (int i = 0; i < 200; ++i) bins.push_back(pick(random));
    }
    const std::vector<std::complex<double>> expected = DirectDft(x, bins);
    double largest = 0.0;
    // The error is measured against the largest bin, since float rounding grows with the size of
    // the values being summed; a small bin has no tight relative bound of its own.
    for (int k = 0; k <= n / 2; ++k) largest = std::max(largest, std::abs(PackedBin(packed, k)));
    double worst = 0.0;
    for (size_t i = 0; i < bins.size(); ++i) {
      worst = std::max(worst, std::abs(PackedBin(packed, bins[i]) - expected[i]));
    }
    EXPECT_LT(worst, 2e-6 * largest);
  }
}

TEST(PowerSpectrumTest, SizeIsHalfTheFftLength) {
  // The length is rounded up to a power of two, at least 2, and then halved: 400 goes to 512 and
  // gives 256 bins, 513 goes to 1024 and gives 512.
  const std::vector<std::pair<int32_t, size_t>> cases = {{400, 256}, {512, 256}, {513, 512}, {1, 1},
                                                         {2, 1},     {3, 2},     {200, 128}};
  for (const auto& [length, bins] : cases) {
    SCOPED_TRACE(length);
    EXPECT_EQ(PowerSpectrum(std::vector<float>(length, 0.25f)).size(), bins);
  }
}

TEST(PowerSpectrumTest, SquaredMagnitudesWithDcAndNyquistInBinZero) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-100.0f, 100.0f);
  std::vector<float> frame(400);
  for (float& v : frame) v = uniform(random);
  const std::vector<float> power = PowerSpectrum(frame);

  std::vector<float> padded(frame);
  // The 400 samples are padded by hand to 512, the length PowerSpectrum works at, so that bin
  // numbers mean the same frequencies on both sides.
  padded.resize(512, 0.0f);
  const std::vector<int> bins = {0, 1, 17, 128, 255, 256};
  const std::vector<std::complex<double>> expected = DirectDft(padded, bins);
  const double tolerance = 1e-5 * *std::max_element(power.begin(), power.end());
  // expected[5] is bin 256, the Nyquist bin. Its power is added to the DC power in bin 0, because
  // 256 outputs have no slot for a 257th.
  EXPECT_NEAR(power[0], std::norm(expected[0]) + std::norm(expected[5]), tolerance);
  for (size_t i = 1; i + 1 < bins.size(); ++i) {
    EXPECT_NEAR(power[bins[i]], std::norm(expected[i]), tolerance) << bins[i];
  }
}

}  // namespace

namespace {

// The AVX2 build of the transform must round exactly like the plain one.
TEST(RealFftTest, InstructionSetsGiveIdenticalBits) {
  if (!FftInstructionSetAvailable(FftInstructionSet::kAvx2)) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 random(99);
  std::uniform_real_distribution<float> uniform(-30000.0f, 30000.0f);
  for (int n = 2; n <= kRealFftMaxLength; n *= 2) {
    SCOPED_TRACE(n);
    std::vector<float> plain(n);
    for (float& v : plain) v = uniform(random);
    std::vector<float> avx2 = plain;
    ASSERT_EQ(RealFftWith(FftInstructionSet::kPlain, plain.data(), n), 1);
    ASSERT_EQ(RealFftWith(FftInstructionSet::kAvx2, avx2.data(), n), 1);
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as floats but
    // differ here.
    EXPECT_EQ(std::memcmp(plain.data(), avx2.data(), sizeof(float) * n), 0);
  }
}

}  // namespace

}  // namespace pelutiko
