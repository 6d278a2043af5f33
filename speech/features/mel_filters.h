#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pelutiko {

// The 26 triangular mel filters over the power spectrum bins, equally spaced in mel from
// 0 Hz to half the sample rate. Filter i covers the bins strictly above its left edge up to
// and including its right edge (never the last stored bin's successor).
struct MelFilter {
  int32_t firstBin = 0;
  int32_t lastBin = -1;        // firstBin > lastBin: the filter covers no bin
  std::vector<float> weights;  // weights[k - firstBin] for bins firstBin..lastBin
};

struct MelFilters {
  float melMax = 0.0f;                // mel value of the Nyquist frequency
  float binWidth = 0.0f;              // Hz per power spectrum bin
  std::array<float, 28> melPoints{};  // edges and centres, filter i: i, i + 1, i + 2
  std::array<MelFilter, 26> filters;
};

// mel(f) = 1127 ln(1 + f / 700) and its inverse, with the model files' rounding points.
float MelOfHz(double hz);
float HzOfMel(float mel);

// Filters for `binCount` power spectrum bins (half the FFT length) at `sampleRate`.
MelFilters MakeMelFilters(int32_t sampleRate, int32_t binCount);

}  // namespace pelutiko
