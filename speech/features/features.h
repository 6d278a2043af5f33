#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech/features/feature_matrix.h"

namespace pelutiko {

// MFCC front end. Every constant and single-precision rounding point here is a contract
// with the acoustic model files: 13 cepstra (c1..c12 liftered, then c0), their deltas and
// accelerations, 39 values per 10 ms frame.
//
// Columns of one frame: 0-11 c1..c12, 12 c0, 13-24 deltas of c1..c12, 25 delta of c0,
// 26-37 accelerations of c1..c12, 38 acceleration of c0.

constexpr int32_t kFilterCount = 26;
constexpr int32_t kCepstrumCount = 12;  // c1..c12; c0 follows them.
constexpr int32_t kStaticCount = 13;    // c1..c12 and c0.
constexpr int32_t kFeatureCount = 39;
constexpr int32_t kLifterLength = 22;

// Frame geometry derived from the sample rate.
int32_t WindowLength(int32_t sampleRate);  // 400 at 16 kHz
int32_t FrameShift(int32_t sampleRate);    // 160 at 16 kHz
// Number of frames for sampleCount samples; 0 or less when too short for one frame.
int32_t FrameCount(int32_t sampleCount, int32_t sampleRate);

// Features of a whole recording, mean-subtracted per static column when meanSubtraction.
// The result has FrameCount rows and 39 columns, or is empty when the recording is too
// short for one frame (or too long to store). Never reads more than waveform.samples holds,
// whatever sampleCount says. The caller owns the result.
FeatureMatrix ComputeFeatures(const Waveform& waveform, bool meanSubtraction);
// The same straight from the samples, without a copy.
FeatureMatrix ComputeFeatures(std::span<const int16_t> samples, int32_t sampleRate, bool meanSubtraction);

// y[j] = x[j + 1] - 0.97 x[j]: sampleCount - 1 floats (none for fewer than 2 samples).
std::vector<float> PreEmphasize(const int16_t* samples, int32_t sampleCount);

// Hamming-windowed frame of `length` floats starting at signal[start]; positions outside
// the signal count as 0.
std::vector<float> WindowFrame(const std::vector<float>& signal, int32_t start, int32_t length);

// 26 log mel filter energies of one windowed frame.
std::vector<float> MelFilterbank(const std::vector<float>& frame, int32_t sampleRate);

// DCT of 26 log energies: c1..c12 at positions 0..11, c0 at position 12.
std::vector<float> CepstrumOfFrame(const float* logEnergies);

// Multiplies coefficients[0..count-1] (c1..c_count) by the sinusoidal lifter weights of
// length lifterLength; nothing happens when lifterLength <= 0. The weights are cached for
// the last (lifterLength, count) pair, one table per thread.
void Lifter(float* coefficients, int32_t lifterLength, int32_t count);

// Regression deltas over +-2 frames with the first and last frames replicated at the edges.
FeatureMatrix Deltas(const FeatureMatrix& source);

// The same pipeline recomputing the window, filter bins and weights and DCT cosines for
// every frame. Slow; kept as the reference the fast ComputeFeatures must match bit for bit.
FeatureMatrix ComputeFeaturesStraightforward(const Waveform& waveform, bool meanSubtraction);

}  // namespace pelutiko
