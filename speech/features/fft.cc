#include "speech/features/fft.h"

#include <cstring>

#include "speech/features/fft_instruction_set.h"
#include "speech/features/fft_kernels.h"
#include "speech/features/fft_plan.h"

// The real transform of n points runs as a complex transform of h = n / 2 points on the
// even samples (real parts) and odd samples (imaginary parts), followed by the split step
// that separates the two halves. The complex transform is radix-2 decimation in frequency
// (stages run in pairs) on separate real and imaginary arrays, so every butterfly loop is
// an element-wise vector loop; the twiddle factors come from a plan per length
// (fft_plan.h). The kernels exist once per instruction set (fft_kernels.h); results do not
// depend on the choice.

namespace pelutiko {

namespace {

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

int32_t RealFftWith(FftInstructionSet set, float* data, int32_t n) {
  if (n < 2 || n > kRealFftMaxLength || (n & (n - 1)) != 0) return 0;
  const FftTransform transform = FftTransformFor(set);
  if (transform == nullptr) return 0;
  std::vector<float>& scratch = Scratch(2 * static_cast<size_t>(n));
  transform(FftPlanFor(Log2OfPowerOfTwo(n)), data, scratch.data());
  return 1;
}

int32_t RealFft(float* data, int32_t n) { return RealFftWith(BestFftInstructionSet(), data, n); }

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
