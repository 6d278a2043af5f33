// The likelihood blocks and the log sums with AVX-512.
#include "speech/recognition/likelihood_blocks.h"

#ifdef PELUTIKO_X86
#include <immintrin.h>

#include <cstddef>

#include "speech/recognition/log_math_constants.h"
#include "speech/recognition/mixture_likelihood.h"

namespace pelutiko {

// GCC's AVX-512 headers start some results from an undefined register.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define PELUTIKO_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512vl")))

namespace {

PELUTIKO_AVX512 inline __m512d ExpLanes8(__m512d x) {
  using namespace log_math;
  const __m512d k = _mm512_roundscale_pd(_mm512_mul_pd(x, _mm512_set1_pd(kInvLn2)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512d hi = _mm512_sub_pd(x, _mm512_mul_pd(k, _mm512_set1_pd(kLn2Hi)));
  const __m512d lo = _mm512_mul_pd(k, _mm512_set1_pd(kLn2Lo));
  const __m512d r = _mm512_sub_pd(hi, lo);
  const __m512d t = _mm512_mul_pd(r, r);
  __m512d p = _mm512_add_pd(_mm512_set1_pd(kP4), _mm512_mul_pd(t, _mm512_set1_pd(kP5)));
  p = _mm512_add_pd(_mm512_set1_pd(kP3), _mm512_mul_pd(t, p));
  p = _mm512_add_pd(_mm512_set1_pd(kP2), _mm512_mul_pd(t, p));
  p = _mm512_add_pd(_mm512_set1_pd(kP1), _mm512_mul_pd(t, p));
  const __m512d c = _mm512_sub_pd(r, _mm512_mul_pd(t, p));
  const __m512d q = _mm512_div_pd(_mm512_mul_pd(r, c), _mm512_sub_pd(_mm512_set1_pd(2.0), c));
  const __m512d y = _mm512_sub_pd(_mm512_set1_pd(1.0), _mm512_sub_pd(_mm512_sub_pd(lo, q), hi));
  const __m512i kBits = _mm512_castpd_si512(_mm512_add_pd(k, _mm512_set1_pd(6755399441055744.0)));
  const __m512i exponent = _mm512_sub_epi64(kBits, _mm512_set1_epi64(0x4338000000000000LL - 1023));
  return _mm512_mul_pd(y, _mm512_castsi512_pd(_mm512_slli_epi64(exponent, 52)));
}

PELUTIKO_AVX512 inline __m512d LogLanes8(__m512d y) {
  using namespace log_math;
  const __mmask8 halve = _mm512_cmp_pd_mask(y, _mm512_set1_pd(kSqrt2), _CMP_GE_OQ);
  const __m512d m = _mm512_mask_blend_pd(halve, y, _mm512_mul_pd(y, _mm512_set1_pd(0.5)));
  const __m512d dk = _mm512_mask_blend_pd(halve, _mm512_setzero_pd(), _mm512_set1_pd(1.0));
  const __m512d f = _mm512_sub_pd(m, _mm512_set1_pd(1.0));
  const __m512d s = _mm512_div_pd(f, _mm512_add_pd(_mm512_set1_pd(2.0), f));
  const __m512d z = _mm512_mul_pd(s, s);
  const __m512d w = _mm512_mul_pd(z, z);
  const __m512d t1 = _mm512_mul_pd(
      w, _mm512_add_pd(
             _mm512_set1_pd(kLg2),
             _mm512_mul_pd(w, _mm512_add_pd(_mm512_set1_pd(kLg4), _mm512_mul_pd(w, _mm512_set1_pd(kLg6))))));
  const __m512d t2 = _mm512_mul_pd(
      z, _mm512_add_pd(
             _mm512_set1_pd(kLg1),
             _mm512_mul_pd(
                 w, _mm512_add_pd(_mm512_set1_pd(kLg3),
                                  _mm512_mul_pd(w, _mm512_add_pd(_mm512_set1_pd(kLg5),
                                                                 _mm512_mul_pd(w, _mm512_set1_pd(kLg7))))))));
  const __m512d r = _mm512_add_pd(t2, t1);
  const __m512i hx =
      _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(m), 32), _mm512_set1_epi64(0xfffff));
  const __m512i near = _mm512_or_si512(_mm512_sub_epi64(hx, _mm512_set1_epi64(kLogNearSqrt2Low)),
                                       _mm512_sub_epi64(_mm512_set1_epi64(kLogNearSqrt2High), hx));
  const __mmask8 useHalfSquare = _mm512_cmpgt_epi64_mask(near, _mm512_setzero_si512());
  const __m512d ln2Hi = _mm512_mul_pd(dk, _mm512_set1_pd(kLn2Hi));
  const __m512d ln2Lo = _mm512_mul_pd(dk, _mm512_set1_pd(kLn2Lo));
  const __m512d hfsq = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(0.5), f), f);
  const __m512d a = _mm512_sub_pd(
      ln2Hi,
      _mm512_sub_pd(_mm512_sub_pd(hfsq, _mm512_add_pd(_mm512_mul_pd(s, _mm512_add_pd(hfsq, r)), ln2Lo)), f));
  const __m512d b =
      _mm512_sub_pd(ln2Hi, _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(s, _mm512_sub_pd(f, r)), ln2Lo), f));
  return _mm512_mask_blend_pd(useHalfSquare, b, a);
}

// Two blocks side by side in one register (sixteen lanes) for F frames, each frame its own
// sum: the means and variances of a dimension are loaded once for all F. The division is
// the float division of the scalar sequence, correctly rounded as it is.
PELUTIKO_AVX512 inline __m512 Both(const float* p, const float* q, int32_t offset) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_load_ps(p + offset)), _mm256_load_ps(q + offset), 1);
}

template <int F>
PELUTIKO_AVX512 inline void BlockPair(const float* p, const float* q, const float* frames, float* out,
                                      size_t frameTerms) {
  __m512 d[F];
  const __m512 gconst = Both(p, q, kBlockGconst);
  for (int f = 0; f < F; ++f) d[f] = gconst;
  for (int32_t i = 0; i < kModelDimension; ++i) {
    const __m512 mean = Both(p, q, i * kDimensionFloats);
    const __m512 variance = Both(p, q, i * kDimensionFloats + kLanes);
    for (int f = 0; f < F; ++f) {
      const __m512 t = _mm512_sub_ps(_mm512_set1_ps(frames[f * kModelDimension + i]), mean);
      d[f] = _mm512_add_ps(d[f], _mm512_div_ps(_mm512_mul_ps(t, t), variance));
    }
  }
  const __m512 factor = _mm512_set1_ps(kExponentFactor);
  const __m512 logWeight = Both(p, q, kBlockLogWeight);
  for (int f = 0; f < F; ++f)
    _mm512_storeu_ps(out + static_cast<size_t>(f) * frameTerms, _mm512_add_ps(logWeight, _mm512_mul_ps(d[f], factor)));
}

template <int F>
PELUTIKO_AVX512 inline void SingleBlock(const float* p, const float* frames, float* out, size_t frameTerms) {
  __m256 d[F];
  for (int f = 0; f < F; ++f) d[f] = _mm256_load_ps(p + kBlockGconst);
  for (int32_t i = 0; i < kModelDimension; ++i) {
    const __m256 mean = _mm256_load_ps(p + i * kDimensionFloats);
    const __m256 variance = _mm256_load_ps(p + i * kDimensionFloats + kLanes);
    for (int f = 0; f < F; ++f) {
      const __m256 t = _mm256_sub_ps(_mm256_set1_ps(frames[f * kModelDimension + i]), mean);
      d[f] = _mm256_add_ps(d[f], _mm256_div_ps(_mm256_mul_ps(t, t), variance));
    }
  }
  const __m256 factor = _mm256_set1_ps(kExponentFactor);
  const __m256 logWeight = _mm256_load_ps(p + kBlockLogWeight);
  for (int f = 0; f < F; ++f)
    _mm256_storeu_ps(out + static_cast<size_t>(f) * frameTerms,
                     _mm256_add_ps(logWeight, _mm256_mul_ps(d[f], factor)));
}

template <int F>
PELUTIKO_AVX512 void Blocks(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                            const float* frames, float* out) {
  const size_t frameTerms = static_cast<size_t>(blockCount) * kLanes;
  int32_t b = 0;
  for (; b + 1 < blockCount; b += 2) {
    BlockPair<F>(blocks + static_cast<size_t>(blockIndex[b]) * kBlockFloats,
                 blocks + static_cast<size_t>(blockIndex[b + 1]) * kBlockFloats, frames,
                 out + static_cast<size_t>(b) * kLanes, frameTerms);
  }
  if (b < blockCount) {
    SingleBlock<F>(blocks + static_cast<size_t>(blockIndex[b]) * kBlockFloats, frames,
                   out + static_cast<size_t>(b) * kLanes, frameTerms);
  }
}

}  // namespace

PELUTIKO_AVX512 void EvaluateBlocksAvx512(const float* blocks, const int32_t* blockIndex, int32_t blockCount,
                                          const float* frames, int32_t frameCount, float* out) {
  switch (frameCount) {
    case 1: return Blocks<1>(blocks, blockIndex, blockCount, frames, out);
    case 2: return Blocks<2>(blocks, blockIndex, blockCount, frames, out);
    case 3: return Blocks<3>(blocks, blockIndex, blockCount, frames, out);
    case 4: return Blocks<4>(blocks, blockIndex, blockCount, frames, out);
    case 5: return Blocks<5>(blocks, blockIndex, blockCount, frames, out);
    case 6: return Blocks<6>(blocks, blockIndex, blockCount, frames, out);
    case 7: return Blocks<7>(blocks, blockIndex, blockCount, frames, out);
    default: return Blocks<8>(blocks, blockIndex, blockCount, frames, out);
  }
}

// Log sums of several groups of eight distributions at once: the chains of one group
// depend on each other term after term, those of different groups do not, so they overlap.
// `offsets` holds, per group, each lane's first term in `terms`; `counts` its term count.
PELUTIKO_AVX512 void LogSumGroupsAvx512(const float* terms, const int32_t* offsets, const int32_t* counts,
                                        int32_t groupCount, int32_t maxCount, double* out) {
  constexpr int32_t kGroups = 4;
  const __m512d logZero = _mm512_set1_pd(kLogZero);
  const __m512d threshold = _mm512_set1_pd(kLogZeroThreshold);
  const __m512d minDifference = _mm512_set1_pd(kMinLogDifference);
  __m512d acc[kGroups];
  __m256i index[kGroups];
  __m512i count[kGroups];
  for (int32_t g = 0; g < kGroups; ++g) {
    acc[g] = logZero;
    const int32_t source = g < groupCount ? g : 0;
    index[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + 8 * source));
    count[g] =
        g < groupCount
            ? _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + 8 * g)))
            : _mm512_setzero_si512();
  }
  for (int32_t k = 0; k < maxCount; ++k) {
    const __m256i step = _mm256_set1_epi32(k);
    for (int32_t g = 0; g < kGroups; ++g) {
      const __mmask8 active = _mm512_cmpgt_epi64_mask(count[g], _mm512_set1_epi64(k));
      if (active == 0) continue;
      const __m512d v = _mm512_cvtps_pd(
          _mm256_mask_i32gather_ps(_mm256_setzero_ps(), terms, _mm256_add_epi32(index[g], step),
                                   _mm256_castsi256_ps(_mm256_movm_epi32(active)), 4));
      const __mmask8 vGreater = _mm512_cmp_pd_mask(acc[g], v, _CMP_LT_OQ);
      const __m512d hi = _mm512_mask_blend_pd(vGreater, acc[g], v);
      const __m512d lo = _mm512_mask_blend_pd(vGreater, v, acc[g]);
      const __m512d diff = _mm512_sub_pd(lo, hi);
      const __mmask8 dropSmaller = _mm512_cmp_pd_mask(diff, minDifference, _CMP_LT_OQ);
      const __mmask8 zero = _mm512_cmp_pd_mask(hi, threshold, _CMP_LT_OQ);
      __m512d result = hi;
      if ((active & ~(dropSmaller | zero)) != 0) {
        const __m512d sum = _mm512_add_pd(hi, LogLanes8(_mm512_add_pd(_mm512_set1_pd(1.0), ExpLanes8(diff))));
        result = _mm512_mask_blend_pd(dropSmaller, sum, hi);
      }
      result = _mm512_mask_blend_pd(zero, result, logZero);
      acc[g] = _mm512_mask_blend_pd(active, acc[g], result);
    }
  }
  for (int32_t g = 0; g < groupCount && g < kGroups; ++g) _mm512_storeu_pd(out + 8 * g, acc[g]);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace pelutiko
#endif
