#pragma once

#include <cstdint>
#include <vector>

namespace pelutiko {

// Real-input FFT with X[k] = sum_t x[t] e^(-2 pi i k t / n), no scaling.
//
// Packed layout of the result, in place in `data`:
//   data[0] = X[0], data[1] = X[n/2] (both real),
//   data[2k] = Re X[k], data[2k + 1] = Im X[k] for k = 1 .. n/2 - 1.
// n must be a power of two from 2 to kRealFftMaxLength. Returns 1 when the transform was
// done; 0, with `data` untouched, when n is below 2, above kRealFftMaxLength or not a
// power of two. Safe on any thread for distinct arrays.
constexpr int32_t kRealFftMaxLength = 32768;
int32_t RealFft(float* data, int32_t n);

// Smallest power of two that is at least `length` and at least 2.
int32_t FftLengthFor(int32_t length);

// Power spectrum of a frame of `length` floats, zero-padded to n = FftLengthFor(length).
// Returns n / 2 values P[k] = data[2k]^2 + data[2k+1]^2 of the packed transform, so P[0]
// combines the DC and Nyquist bins.
std::vector<float> PowerSpectrum(const float* frame, int32_t length);
inline std::vector<float> PowerSpectrum(const std::vector<float>& frame) {
  return PowerSpectrum(frame.data(), static_cast<int32_t>(frame.size()));
}

// Same as PowerSpectrum, into caller-owned storage: `work` must hold n floats and `power`
// n / 2 floats, for callers that transform many frames without a heap allocation each.
void PowerSpectrumInto(const float* frame, int32_t length, float* work, float* power);

}  // namespace pelutiko
