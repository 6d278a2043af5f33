#pragma once
// The batched likelihoods: the Gaussians of every distribution in a network, eight mixture
// components to a block, evaluated lane by lane with the scalar rounding sequence, for up
// to eight frames at once (each block is read once for all of them). The kernels for each
// instruction set live in likelihood_kernels_*.cc; likelihood_dispatch.cc is the one place
// that chooses between them.

#include <cstdint>

#include "speech/models/acoustic_model.h"

#if defined(__x86_64__) || defined(__i386__)
#define PELUTIKO_X86 1
#endif

namespace pelutiko {

constexpr int32_t kLanes = 8;
// Block layout: per dimension 8 means and 8 variances, then 8 gconsts, then 8 log weights.
constexpr int32_t kDimensionFloats = 2 * kLanes;
constexpr int32_t kBlockGconst = kModelDimension * kDimensionFloats;
constexpr int32_t kBlockLogWeight = kBlockGconst + kLanes;
constexpr int32_t kBlockFloats = kBlockLogWeight + kLanes;
// Most frames one kernel call evaluates.
constexpr int32_t kKernelFrames = 8;

constexpr float kExponentFactor = -0.5f;
// Smallest difference between two log terms for which LogAdd still adds.
extern const double kMinLogDifference;

// The log weight of a component, and whether the component contributes at all (weight and
// log weight above their floors). Components that do not contribute get no log weight.
bool ComponentLogWeight(float weight, float* logWeight);

// out[(f * blockCount + b) * 8 + lane] = log weight + Gaussian exponent of lane `lane` of
// block blockIndex[b] of `blocks` for frame f, for b below blockCount and f below frameCount
// (1 to kKernelFrames). Frame f is frames[f * kModelDimension ...].
using BlockKernel = void (*)(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                             const float* frames, int32_t frameCount, float* out);
void EvaluateBlocksPlain(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                         const float* frames, int32_t frameCount, float* out);
#ifdef PELUTIKO_X86
void EvaluateBlocksSse2(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                        const float* frames, int32_t frameCount, float* out);
void EvaluateBlocksAvx2(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                        const float* frames, int32_t frameCount, float* out);
void EvaluateBlocksAvx512(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                          const float* frames, int32_t frameCount, float* out);

// Four LogAdd chains at once, lane by lane the same operations as LogAdd, LogAddExp and
// LogAddLog. `terms[j]` is lane j's first term, `counts[j]` its number of terms.
void LogSumLanesAvx2(const float* const* terms, const int32_t* counts, int32_t maxCount, double* out);

// Log sums of up to four groups of eight distributions at once. `offsets` holds, per group,
// each lane's first term in `terms`; `counts` its term count.
void LogSumGroupsAvx512(const float* terms, const int32_t* offsets, const int32_t* counts, int32_t groupCount,
                        int32_t maxCount, double* out);
#endif

}  // namespace pelutiko
