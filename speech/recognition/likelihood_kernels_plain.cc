// The likelihood blocks in plain C++, the reference of the vector kernels.
#include "speech/recognition/likelihood_blocks.h"

#include <cstddef>

namespace pelutiko {

// Results of one frame lie together in the order of blockIndex: with 3 blocks of 8 lanes, frame 1,
// block 2, lane 5 goes to 1 * 24 + 2 * 8 + 5 = 45.
void EvaluateBlocksPlain(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                         const float* frames, int32_t frameCount, float* out) {
  const size_t frameTerms = static_cast<size_t>(blockCount) * kLanes;
  for (int32_t b = 0; b < blockCount; ++b) {
    const float* p = blocks + static_cast<size_t>(blockIndex[b]) * kBlockFloats;
    for (int32_t f = 0; f < frameCount; ++f) {
      const float* frame = frames + static_cast<size_t>(f) * kModelDimension;
      for (int32_t lane = 0; lane < kLanes; ++lane) {
        float d = p[kBlockGconst + lane];
        for (int32_t i = 0; i < kModelDimension; ++i) {
          const float t = frame[i] - p[i * kDimensionFloats + lane];
          // The square is rounded before the division and the dimensions are added in order;
          // regrouping these steps would change the last bits that the vector kernels must
          // reproduce.
          d = d + t * t / p[i * kDimensionFloats + kLanes + lane];
        }
        out[static_cast<size_t>(f) * frameTerms + static_cast<size_t>(b) * kLanes + lane] =
            p[kBlockLogWeight + lane] + d * kExponentFactor;
      }
    }
  }
}

}  // namespace pelutiko
