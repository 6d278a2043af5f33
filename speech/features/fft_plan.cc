/*
 * Builds the per-length tables of the real FFT and shares one copy of each. FftPlanFor runs
 * MakePlan under that length's once_flag, so simultaneous first callers wait for a single build
 * and later calls just read it. log2n indexes both arrays unchecked, so callers must keep it
 * within 1..kFftMaxLog2.
 */
#include "speech/features/fft_plan.h"

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

namespace pelutiko {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

std::unique_ptr<FftPlan> MakePlan(int log2n) {
  auto plan = std::make_unique<FftPlan>();
  const int32_t n = int32_t{1} << log2n;
  const int32_t h = n / 2;
  plan->n = n;
  plan->h = h;
  // For n = 16, h = 8 and the stages m = 4, 2, 1 append h - 1 = 7 factors.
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
      // With r = 45, group 32, block 3 and element 1 give 32 + 8 + 3 = 43.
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

}  // namespace

const FftPlan& FftPlanFor(int log2n) {
  static std::array<std::once_flag, kFftMaxLog2 + 1> once;
  static std::array<std::unique_ptr<FftPlan>, kFftMaxLog2 + 1> plans;
  std::call_once(once[log2n], [log2n] { plans[log2n] = MakePlan(log2n); });
  return *plans[log2n];
}

}  // namespace pelutiko
