// The likelihood blocks with SSE2, the baseline of x86-64.
#include "speech/recognition/likelihood_blocks.h"

#ifdef PELUTIKO_X86
#include <immintrin.h>

#include <cstddef>

namespace pelutiko {

namespace {

// Four lanes of one block (`half` 0 or 1) for F frames, each frame its own sum.
template <int F>
void HalfBlock(const float* p, int32_t half, const float* frames, float* out, size_t frameTerms) {
  const float* q = p + 4 * half;
  __m128 d[F];
  for (int f = 0; f < F; ++f) d[f] = _mm_load_ps(q + kBlockGconst);
  for (int32_t i = 0; i < kModelDimension; ++i) {
    const __m128 mean = _mm_load_ps(q + i * kDimensionFloats);
    const __m128 variance = _mm_load_ps(q + i * kDimensionFloats + kLanes);
    for (int f = 0; f < F; ++f) {
      const __m128 t = _mm_sub_ps(_mm_set1_ps(frames[f * kModelDimension + i]), mean);
      d[f] = _mm_add_ps(d[f], _mm_div_ps(_mm_mul_ps(t, t), variance));
    }
  }
  const __m128 factor = _mm_set1_ps(kExponentFactor);
  const __m128 logWeight = _mm_load_ps(q + kBlockLogWeight);
  for (int f = 0; f < F; ++f)
    _mm_storeu_ps(out + static_cast<size_t>(f) * frameTerms, _mm_add_ps(logWeight, _mm_mul_ps(d[f], factor)));
}

template <int F>
void Blocks(const float* blocks, const int32_t* blockIndex, int32_t blockCount, const float* frames,
            float* out) {
  const size_t frameTerms = static_cast<size_t>(blockCount) * kLanes;
  for (int32_t b = 0; b < blockCount; ++b) {
    const float* p = blocks + static_cast<size_t>(blockIndex[b]) * kBlockFloats;
    HalfBlock<F>(p, 0, frames, out + static_cast<size_t>(b) * kLanes, frameTerms);
    HalfBlock<F>(p, 1, frames, out + static_cast<size_t>(b) * kLanes + 4, frameTerms);
  }
}

}  // namespace

// Baseline x86-64: four lanes at a time.
void EvaluateBlocksSse2(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                        const float* frames, int32_t frameCount, float* out) {
  // One instance per number of frames, so that the sums of every frame stay in registers.
  using Instance = void (*)(const float*, const int32_t*, int32_t, const float*, float*);
  static constexpr Instance kInstances[kKernelFrames] = {Blocks<1>, Blocks<2>, Blocks<3>, Blocks<4>,
                                                         Blocks<5>, Blocks<6>, Blocks<7>, Blocks<8>};
  kInstances[frameCount - 1](blocks, blockIndex, blockCount, frames, out);
}

}  // namespace pelutiko
#endif
