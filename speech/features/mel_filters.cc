/*
 * Lays overlapping triangular filters over the power spectrum bins. MakeMelFilters spaces the
 * edges evenly in mel, converts them back to Hz to find each filter's bin range, then weights each
 * bin by its own mel value. Both sampleRate and binCount must be positive, because the widths
 * derived from them are divisors.
 */
#include "speech/features/mel_filters.h"

#include <algorithm>
#include <cmath>

#include "speech/features/features.h"

namespace pelutiko {

float MelOfHz(double hz) { return static_cast<float>(1127.0 * std::log(1.0 + hz / 700.0)); }

float HzOfMel(float mel) {
  const auto scaled = static_cast<float>(static_cast<double>(mel) / 1127.0);
  const auto e = static_cast<float>(std::exp(static_cast<double>(scaled)));
  return static_cast<float>(700.0 * (static_cast<double>(e) - 1.0));
}

MelFilters MakeMelFilters(int32_t sampleRate, int32_t binCount) {
  MelFilters result;
  const double nyquist = sampleRate * 0.5;
  result.melMax = MelOfHz(nyquist);
  // At 16 kHz with 256 bins this is 8000 / 256 = 31.25 Hz.
  result.binWidth = static_cast<float>(nyquist / binCount);
  const float binWidth = result.binWidth;

  std::array<float, kFilterCount + 2>& m = result.melPoints;
  m[0] = 0.0f;
  for (int32_t j = 1; j <= kFilterCount; ++j) {
    m[j] = static_cast<float>(j * static_cast<double>(result.melMax) / (kFilterCount + 1));
  }
  m[kFilterCount + 1] = result.melMax;

  for (int32_t i = 0; i < kFilterCount; ++i) {
    const float lo = m[i];
    const float mid = m[i + 1];
    const float hi = m[i + 2];
    MelFilter& filter = result.filters[i];
    // Floor plus one skips a bin lying exactly on the left edge: quotients 4.0 and 4.3 both give
    // 5.
    filter.firstBin =
        lo == 0.0f ? 0 : static_cast<int32_t>(std::floor(static_cast<double>(HzOfMel(lo) / binWidth) + 1.0));
    // The last filter ends at Nyquist, about binCount bins up, so the cap keeps readers inside the
    // power array.
    filter.lastBin =
        std::min(static_cast<int32_t>(std::floor(static_cast<double>(HzOfMel(hi) / binWidth))), binCount - 1);
    const float rise = 1.0f / (mid - lo);
    // Negative, since mid < hi: the weight falls from 1 at mid to 0 at hi.
    const float fall = 1.0f / (mid - hi);
    filter.weights.clear();
    for (int32_t k = filter.firstBin; k <= filter.lastBin; ++k) {
      const float hz = static_cast<float>(k) * binWidth;
      const float mel = MelOfHz(static_cast<double>(hz));
      // Rising side up to and including the centre, where the weight is 1.
      const float weight = mel <= mid ? (mel - lo) * rise : 1.0f + (mel - mid) * fall;
      filter.weights.push_back(weight);
    }
  }
  return result;
}

}  // namespace pelutiko
