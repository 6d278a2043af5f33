// The likelihood blocks with SSE2, the baseline of x86-64.
#include "speech/recognition/likelihood_blocks.h"

#ifdef PELUTIKO_X86
#include <immintrin.h>

namespace pelutiko {

// Baseline x86-64: four lanes at a time.
void EvaluateBlocksSse2(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                        const float* frame, float* out) {
  const __m128 factor = _mm_set1_ps(kExponentFactor);
  for (int32_t b = 0; b < blockCount; ++b) {
    const float* p = blocks + static_cast<size_t>(blockIndex[b]) * kBlockFloats;
    __m128 d0 = _mm_load_ps(p + kBlockGconst);
    __m128 d1 = _mm_load_ps(p + kBlockGconst + 4);
    for (int32_t i = 0; i < kModelDimension; ++i) {
      const float* row = p + i * kDimensionFloats;
      const __m128 x = _mm_set1_ps(frame[i]);
      const __m128 t0 = _mm_sub_ps(x, _mm_load_ps(row));
      const __m128 t1 = _mm_sub_ps(x, _mm_load_ps(row + 4));
      d0 = _mm_add_ps(d0, _mm_div_ps(_mm_mul_ps(t0, t0), _mm_load_ps(row + kLanes)));
      d1 = _mm_add_ps(d1, _mm_div_ps(_mm_mul_ps(t1, t1), _mm_load_ps(row + kLanes + 4)));
    }
    _mm_storeu_ps(out + b * kLanes, _mm_add_ps(_mm_load_ps(p + kBlockLogWeight), _mm_mul_ps(d0, factor)));
    _mm_storeu_ps(out + b * kLanes + 4,
                  _mm_add_ps(_mm_load_ps(p + kBlockLogWeight + 4), _mm_mul_ps(d1, factor)));
  }
}

}  // namespace pelutiko
#endif
