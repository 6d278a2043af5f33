#pragma once
// The batched likelihoods: the Gaussians of every distribution in a network, eight mixture
// components to a block, evaluated lane by lane with the scalar rounding sequence, for up
// to eight frames at once (each block is read once for all of them). The kernels for each
// instruction set live in likelihood_kernels_*.cc; likelihood_dispatch.cc is the one place
// that chooses between them.

#include <array>
#include <cstdint>
#include <vector>

#include "speech/models/acoustic_model.h"
#include "speech/processor/instruction_set.h"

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
// Working space of LogSumsAvx512, one per thread.
struct LogSumSpace {
  std::vector<float> kept;     // the terms that can change a sum, chain after chain
  std::vector<int32_t> begin;  // per chain: its first term in `kept`
  std::vector<int32_t> count;  // per chain: its number of terms
  std::vector<int32_t> queue;  // chains with at least one term
};

#ifdef PELUTIKO_X86
void EvaluateBlocksSse2(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                        const float* frames, int32_t frameCount, float* out);
void EvaluateBlocksAvx2(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                        const float* frames, int32_t frameCount, float* out);
void EvaluateBlocksAvx512(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                          const float* frames, int32_t frameCount, float* out);

// Eight LogAdd chains at once, lane by lane the same operations as LogAdd, LogAddExp and
// LogAddLog. `terms[j]` is lane j's first term, `counts[j]` its number of terms, maxCount the
// largest count.
void LogSumLanesAvx2(const float* const* terms, const int32_t* counts, int32_t maxCount, double* out);

// The log sums of frameCount frames of terms as LogSumsAvx512 gives them, with the terms that
// cannot change a sum left out first and the chains of each group of eight distributions
// (-1 for none) four at a time.
void LogSumsAvx2(const float* terms, int32_t frameTerms, int32_t frameCount,
                 const std::array<int32_t, 8>* groups, int32_t groupCount, const int32_t* firstTerm,
                 const int32_t* counts, int32_t distributions, LogSumSpace& space, double* out);

// The log sums of frameCount frames of terms (frame f from terms + f * frameTerms), lane by
// lane the same operations as LogAdd over each distribution's terms in order:
// out[f * distributions + d] for distribution d, whose counts[d] terms start at
// firstTerm[d]. The terms that cannot change a sum are left out first, then the chains
// run eight at a time in four sets, each lane taking the next chain as soon as its own ends.
void LogSumsAvx512(const float* terms, int32_t frameTerms, int32_t frameCount, const int32_t* firstTerm,
                   const int32_t* counts, int32_t distributions, LogSumSpace& space, double* out);
#endif

}  // namespace pelutiko
