#pragma once
// What the real FFT of one length needs that depends only on the length: twiddle factors, the
// output order of the butterfly stages and the split step's factors. One plan per length,
// made once and shared by every instruction set's kernels.
#include <cstdint>
#include <vector>

namespace pelutiko {

// Largest log2 of a transform length (kRealFftMaxLength in fft.h).
constexpr int kFftMaxLog2 = 15;
// Complex lengths from which the last two stages run on groups of eight blocks at once.
constexpr int32_t kTransposedMinLength = 32;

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

// The plan for n = 2^log2n, 1 <= log2n <= kFftMaxLog2; made at the first call for that length,
// safe on any thread, kept for the life of the process.
const FftPlan& FftPlanFor(int log2n);

}  // namespace pelutiko
