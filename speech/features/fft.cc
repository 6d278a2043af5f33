#include "speech/features/fft.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "speech/features/fft_instruction_set.h"

// The real transform of n points runs as a complex transform of h = n / 2 points on the
// even samples (real parts) and odd samples (imaginary parts), followed by the split step
// that separates the two halves. The complex transform is radix-2 decimation in frequency
// (stages run in pairs) on separate real and imaginary arrays, so every butterfly loop is
// an element-wise vector loop; the twiddle factors come from a table per length.
//
// The kernels (fft_kernels.inc) are compiled twice, for plain x86-64 and for AVX2, and
// RealFft picks one at run time. Results do not depend on the choice: see the .inc file.

// The vector helpers below never cross a function boundary that other code calls, so the
// ABI note about passing AVX-sized vectors does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pelutiko {

namespace {

constexpr int kMaxLog2 = 15;
constexpr double kTwoPi = 6.283185307179586476925286766559;
// Complex lengths from which the last two stages run on groups of eight blocks at once.
constexpr int32_t kTransposedMinLength = 32;

// Everything that depends only on the length, computed once per length.
struct FftPlan {
  int32_t n = 0;
  int32_t h = 0;
  // Twiddles of every butterfly stage of the complex transform, largest stage first:
  // the stage with half-size m holds e^(-2 pi i j / (2m)) for j = 0..m - 1.
  std::vector<float> twiddleRe;
  std::vector<float> twiddleIm;
  // Where bin k of the complex transform sits after the butterfly stages: its bit-reversed
  // index, moved within each 32-float group when the last stages run transposed.
  std::vector<int32_t> outputIndex;
  // e^(-2 pi i k / n) for k = 0..h / 2, used by the split step.
  std::vector<float> splitRe;
  std::vector<float> splitIm;
};

std::unique_ptr<FftPlan> MakePlan(int log2n) {
  auto plan = std::make_unique<FftPlan>();
  const int32_t n = int32_t{1} << log2n;
  const int32_t h = n / 2;
  plan->n = n;
  plan->h = h;
  for (int32_t m = h / 2; m >= 1; m /= 2) {
    for (int32_t j = 0; j < m; ++j) {
      const double angle = -kTwoPi * j / (2.0 * m);
      plan->twiddleRe.push_back(static_cast<float>(std::cos(angle)));
      plan->twiddleIm.push_back(static_cast<float>(std::sin(angle)));
    }
  }
  const int log2h = log2n - 1;
  plan->outputIndex.resize(h);
  for (int32_t k = 0; k < h; ++k) {
    int32_t r = 0;
    for (int b = 0; b < log2h; ++b) {
      if (k & (1 << b)) r |= 1 << (log2h - 1 - b);
    }
    if (h >= kTransposedMinLength) {
      // Element c of block i (position 4i + c in a group of 32) is stored at 8c + i.
      const int32_t group = r & ~31;
      const int32_t block = (r & 31) / 4;
      const int32_t element = r & 3;
      r = group + 8 * element + block;
    }
    plan->outputIndex[k] = r;
  }
  for (int32_t k = 0; k <= h / 2; ++k) {
    const double angle = -kTwoPi * k / n;
    plan->splitRe.push_back(static_cast<float>(std::cos(angle)));
    plan->splitIm.push_back(static_cast<float>(std::sin(angle)));
  }
  return plan;
}

const FftPlan& PlanFor(int log2n) {
  static std::array<std::once_flag, kMaxLog2 + 1> once;
  static std::array<std::unique_ptr<FftPlan>, kMaxLog2 + 1> plans;
  std::call_once(once[log2n], [log2n] { plans[log2n] = MakePlan(log2n); });
  return *plans[log2n];
}

#define PELUTIKO_FFT_PAIRED_VECTORS 1
namespace plain {
#include "speech/features/fft_kernels.inc"
}  // namespace plain
#undef PELUTIKO_FFT_PAIRED_VECTORS

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define PELUTIKO_FFT_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#include "speech/features/fft_kernels.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

int Log2OfPowerOfTwo(int32_t n) {
  int log2n = 0;
  while ((int32_t{1} << log2n) < n) ++log2n;
  return log2n;
}

std::vector<float>& Scratch(size_t size) {
  thread_local std::vector<float> scratch;
  if (scratch.size() < size) scratch.resize(size);
  return scratch;
}

}  // namespace

bool FftInstructionSetAvailable(FftInstructionSet set) {
  switch (set) {
    case FftInstructionSet::kPlain:
      return true;
    case FftInstructionSet::kAvx2:
#ifdef PELUTIKO_FFT_AVX2
      // Initialise the processor model here: this may run before static constructors.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

int32_t RealFftWith(FftInstructionSet set, float* data, int32_t n) {
  if (n < 2 || n > kRealFftMaxLength || (n & (n - 1)) != 0) return 0;
  if (!FftInstructionSetAvailable(set)) return 0;
  const FftPlan& plan = PlanFor(Log2OfPowerOfTwo(n));
  std::vector<float>& scratch = Scratch(2 * static_cast<size_t>(n));
#ifdef PELUTIKO_FFT_AVX2
  if (set == FftInstructionSet::kAvx2) {
    avx2::Transform(plan, data, scratch.data());
    return 1;
  }
#endif
  plain::Transform(plan, data, scratch.data());
  return 1;
}

int32_t RealFft(float* data, int32_t n) {
  static const FftInstructionSet best = FftInstructionSetAvailable(FftInstructionSet::kAvx2)
                                            ? FftInstructionSet::kAvx2
                                            : FftInstructionSet::kPlain;
  return RealFftWith(best, data, n);
}

int32_t FftLengthFor(int32_t length) {
  int32_t n = 2;
  while (n < length) n *= 2;
  return n;
}

void PowerSpectrumInto(const float* frame, int32_t length, float* work, float* power) {
  if (length < 0) length = 0;
  const int32_t n = FftLengthFor(length);
  std::memcpy(work, frame, sizeof(float) * static_cast<size_t>(length));
  std::memset(work + length, 0, sizeof(float) * static_cast<size_t>(n - length));
  RealFft(work, n);
  for (int32_t k = 0; k < n / 2; ++k) {
    const float re = work[2 * k];
    const float im = work[2 * k + 1];
    power[k] = re * re + im * im;
  }
}

std::vector<float> PowerSpectrum(const float* frame, int32_t length) {
  const int32_t n = FftLengthFor(length);
  std::vector<float> work(static_cast<size_t>(n));
  std::vector<float> power(static_cast<size_t>(n / 2));
  PowerSpectrumInto(frame, length, work.data(), power.data());
  return power;
}

}  // namespace pelutiko

#pragma GCC diagnostic pop
