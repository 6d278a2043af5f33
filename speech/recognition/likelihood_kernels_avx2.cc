// The likelihood blocks and the log sums with AVX2.
#include "speech/recognition/likelihood_blocks.h"

#ifdef PELUTIKO_X86
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "speech/recognition/log_math_constants.h"
#include "speech/recognition/mixture_likelihood.h"

namespace pelutiko {

namespace {

// One block for F frames, each frame its own sum: the means and variances of a dimension
// are loaded once for all F.
template <int F>
__attribute__((target("avx2"))) inline void Block(const float* p, const float* frames, float* out,
                                                  size_t frameTerms) {
  __m256 d[F];
  // Each sum starts from gconst and then takes the dimensions in ascending order; another order
  // would round differently. The aligned loads need every block to start on a 32-byte boundary.
  for (int f = 0; f < F; ++f) d[f] = _mm256_load_ps(p + kBlockGconst);
  for (int32_t i = 0; i < kModelDimension; ++i) {
    const __m256 mean = _mm256_load_ps(p + i * kDimensionFloats);
    const __m256 variance = _mm256_load_ps(p + i * kDimensionFloats + kLanes);
    for (int f = 0; f < F; ++f) {
      // Subtract, square, divide and add are separate steps that each round as the scalar sequence
      // does; a fused multiply-add would round once and could change the last bit. For a frame
      // value of 3, mean 1 and variance 4, t is 2 and the sum grows by 4 / 4 = 1.
      const __m256 t = _mm256_sub_ps(_mm256_set1_ps(frames[f * kModelDimension + i]), mean);
      d[f] = _mm256_add_ps(d[f], _mm256_div_ps(_mm256_mul_ps(t, t), variance));
    }
  }
  const __m256 factor = _mm256_set1_ps(kExponentFactor);
  const __m256 logWeight = _mm256_load_ps(p + kBlockLogWeight);
  // A sum of 14 with log weight -1 gives -1 + 14 * -0.5 = -8. The store is unaligned because `out`
  // carries no alignment promise.
  for (int f = 0; f < F; ++f)
    _mm256_storeu_ps(out + static_cast<size_t>(f) * frameTerms,
                     _mm256_add_ps(logWeight, _mm256_mul_ps(d[f], factor)));
}

template <int F>
__attribute__((target("avx2"))) void Blocks(const float* blocks, const int32_t* blockIndex,
                                            int32_t blockCount, const float* frames, float* out) {
  // The distance between two frames in `out`. With 3 blocks it is 24 floats, so block 2 of frame 1
  // starts at 24 + 16 = 40.
  const size_t frameTerms = static_cast<size_t>(blockCount) * kLanes;
  // blockIndex picks the block to read, while b alone sets where it is written, so the output
  // stays dense in the order of the list.
  for (int32_t b = 0; b < blockCount; ++b)
    Block<F>(blocks + static_cast<size_t>(blockIndex[b]) * kBlockFloats, frames,
             out + static_cast<size_t>(b) * kLanes, frameTerms);
}

}  // namespace

__attribute__((target("avx2"))) void EvaluateBlocksAvx2(const float* blocks, const int32_t* blockIndex,
                                                        int32_t blockCount, const float* frames,
                                                        int32_t frameCount, float* out) {
  // One instance per number of frames, so that the sums of every frame stay in registers.
  using Instance = void (*)(const float*, const int32_t*, int32_t, const float*, float*);
  static constexpr Instance kInstances[kKernelFrames] = {Blocks<1>, Blocks<2>, Blocks<3>, Blocks<4>,
                                                         Blocks<5>, Blocks<6>, Blocks<7>, Blocks<8>};
  // The table is indexed without a check: frameCount must be 1 to kKernelFrames.
  kInstances[frameCount - 1](blocks, blockIndex, blockCount, frames, out);
}

namespace {

// LogAddExp and LogAddLog in four lanes, lane by lane the same operations.
__attribute__((target("avx2"))) inline __m256d ExpLanes(__m256d x) {
  using namespace log_math;
  // Splits x into k * ln 2 + r with k the nearest integer, so r stays within about 0.35 of zero.
  // For x = -1, k is -1 and r is about -0.307.
  const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(kInvLn2)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 is taken off in two parts to keep the low bits of r. Both `hi` and `lo` are used again
  // for y, which recovers what rounding r lost.
  const __m256d hi = _mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(kLn2Hi)));
  const __m256d lo = _mm256_mul_pd(k, _mm256_set1_pd(kLn2Lo));
  const __m256d r = _mm256_sub_pd(hi, lo);
  const __m256d t = _mm256_mul_pd(r, r);
  // The polynomial in r * r is evaluated from the highest coefficient down; regrouping it would
  // change the rounding.
  __m256d p = _mm256_add_pd(_mm256_set1_pd(kP4), _mm256_mul_pd(t, _mm256_set1_pd(kP5)));
  p = _mm256_add_pd(_mm256_set1_pd(kP3), _mm256_mul_pd(t, p));
  p = _mm256_add_pd(_mm256_set1_pd(kP2), _mm256_mul_pd(t, p));
  p = _mm256_add_pd(_mm256_set1_pd(kP1), _mm256_mul_pd(t, p));
  const __m256d c = _mm256_sub_pd(r, _mm256_mul_pd(t, p));
  const __m256d q = _mm256_div_pd(_mm256_mul_pd(r, c), _mm256_sub_pd(_mm256_set1_pd(2.0), c));
  const __m256d y = _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_sub_pd(_mm256_sub_pd(lo, q), hi));
  // 2^k from the bits of k + 1.5 * 2^52.
  const __m256i kBits = _mm256_castpd_si256(_mm256_add_pd(k, _mm256_set1_pd(6755399441055744.0)));
  // Adding 1.5 * 2^52 leaves k in the low bits of the double, above the constant
  // 0x4338000000000000. Taking that off and adding the bias 1023 gives the exponent field: k = -1
  // becomes 1022, which shifted by 52 is 0.5. This holds only while k + 1023 is a valid exponent.
  // Lanes whose result is used have x between kMinLogDifference and 0, well inside that range.
  const __m256i exponent = _mm256_sub_epi64(kBits, _mm256_set1_epi64x(0x4338000000000000LL - 1023));
  return _mm256_mul_pd(y, _mm256_castsi256_pd(_mm256_slli_epi64(exponent, 52)));
}

__attribute__((target("avx2"))) inline __m256d LogLanes(__m256d y) {
  using namespace log_math;
  // The lanes whose result is used hold 1 + exp(diff) with diff at most 0, so y lies between 1 and
  // 2 and a single halving is enough. y = 1.8 gives m = 0.9 and dk = 1; y = 1.2 keeps m = 1.2 and
  // dk = 0.
  const __m256d halve = _mm256_cmp_pd(y, _mm256_set1_pd(kSqrt2), _CMP_GE_OQ);
  const __m256d m = _mm256_blendv_pd(y, _mm256_mul_pd(y, _mm256_set1_pd(0.5)), halve);
  const __m256d dk = _mm256_and_pd(halve, _mm256_set1_pd(1.0));
  const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));
  // With s = f / (2 + f), log(1 + f) equals log((1 + s) / (1 - s)), whose series has only odd
  // powers of s. t1 and t2 hold alternate coefficients of it as polynomials in w = s^4.
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(_mm256_set1_pd(2.0), f));
  const __m256d z = _mm256_mul_pd(s, s);
  const __m256d w = _mm256_mul_pd(z, z);
  const __m256d t1 = _mm256_mul_pd(
      w, _mm256_add_pd(
             _mm256_set1_pd(kLg2),
             _mm256_mul_pd(w, _mm256_add_pd(_mm256_set1_pd(kLg4), _mm256_mul_pd(w, _mm256_set1_pd(kLg6))))));
  const __m256d t2 = _mm256_mul_pd(
      z, _mm256_add_pd(
             _mm256_set1_pd(kLg1),
             _mm256_mul_pd(
                 w, _mm256_add_pd(_mm256_set1_pd(kLg3),
                                  _mm256_mul_pd(w, _mm256_add_pd(_mm256_set1_pd(kLg5),
                                                                 _mm256_mul_pd(w, _mm256_set1_pd(kLg7))))))));
  const __m256d r = _mm256_add_pd(t2, t1);
  // The top 20 bits of the mantissa of m, moved down to the low end of each 64-bit lane.
  const __m256i hx =
      _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(m), 32), _mm256_set1_epi64x(0xfffff));
  // The OR is negative as soon as either difference is, so `near` is positive only for hx from
  // kLogNearSqrt2Low to kLogNearSqrt2High. One comparison thus tests both ends.
  const __m256i near = _mm256_or_si256(_mm256_sub_epi64(hx, _mm256_set1_epi64x(kLogNearSqrt2Low)),
                                       _mm256_sub_epi64(_mm256_set1_epi64x(kLogNearSqrt2High), hx));
  const __m256d useHalfSquare = _mm256_castsi256_pd(_mm256_cmpgt_epi64(near, _mm256_setzero_si256()));
  const __m256d ln2Hi = _mm256_mul_pd(dk, _mm256_set1_pd(kLn2Hi));
  const __m256d ln2Lo = _mm256_mul_pd(dk, _mm256_set1_pd(kLn2Lo));
  const __m256d hfsq = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.5), f), f);
  // Both forms are computed in every lane and the blend picks one. `a` carries the half square f *
  // f / 2 separately, `b` does not. Where dk is 0 both parts of ln 2 are 0, so the same
  // expressions serve lanes that were not halved.
  const __m256d a = _mm256_sub_pd(
      ln2Hi,
      _mm256_sub_pd(_mm256_sub_pd(hfsq, _mm256_add_pd(_mm256_mul_pd(s, _mm256_add_pd(hfsq, r)), ln2Lo)), f));
  const __m256d b =
      _mm256_sub_pd(ln2Hi, _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(s, _mm256_sub_pd(f, r)), ln2Lo), f));
  return _mm256_blendv_pd(b, a, useHalfSquare);
}

}  // namespace

namespace {

// One LogAdd of four chains: acc = LogAdd(acc, y) in the lanes of `active`.
__attribute__((target("avx2"))) inline __m256d LogAddLanes(__m256d acc, __m256d y, __m256d active) {
  const __m256d logZero = _mm256_set1_pd(kLogZero);
  // Sorts each lane so that diff is never above 0, the range ExpLanes is used for. Equal terms
  // give diff 0 and a sum of hi + ln 2.
  const __m256d yGreater = _mm256_cmp_pd(acc, y, _CMP_LT_OQ);
  const __m256d hi = _mm256_blendv_pd(acc, y, yGreater);
  const __m256d lo = _mm256_blendv_pd(y, acc, yGreater);
  const __m256d diff = _mm256_sub_pd(lo, hi);
  const __m256d dropSmaller = _mm256_cmp_pd(diff, _mm256_set1_pd(kMinLogDifference), _CMP_LT_OQ);
  const __m256d zero = _mm256_cmp_pd(hi, _mm256_set1_pd(kLogZeroThreshold), _CMP_LT_OQ);
  __m256d result = hi;
  // The exponential and logarithm only where some active lane adds two close terms.
  if (_mm256_movemask_pd(_mm256_andnot_pd(_mm256_or_pd(dropSmaller, zero), active)) != 0) {
    // Computed for all four lanes once one needs it; the blends below discard the results in lanes
    // that drop the smaller term, are log zero or are inactive.
    const __m256d sum = _mm256_add_pd(hi, LogLanes(_mm256_add_pd(_mm256_set1_pd(1.0), ExpLanes(diff))));
    result = _mm256_blendv_pd(sum, hi, dropSmaller);
  }
  // Applied after the choice between sum and hi, so a lane whose larger term is below the
  // threshold ends at kLogZero either way.
  result = _mm256_blendv_pd(result, logZero, zero);
  // A chain that has ended keeps its sum while longer chains in the same register go on.
  return _mm256_blendv_pd(acc, result, active);
}

// Lane j's term k, or 0 past its end.
__attribute__((target("avx2"))) inline __m256d TermLanes(const float* const* terms, const int32_t* counts,
                                                         int32_t k) {
  // _mm256_set_pd takes the highest lane first, hence the falling indices. Each term is read only
  // if it exists, and is widened from float to double exactly.
  return _mm256_set_pd(counts[3] > k ? terms[3][k] : 0.0f, counts[2] > k ? terms[2][k] : 0.0f,
                       counts[1] > k ? terms[1][k] : 0.0f, counts[0] > k ? terms[0][k] : 0.0f);
}

}  // namespace

// Eight chains as two independent sets of four, so that their latencies overlap.
__attribute__((target("avx2"))) void LogSumLanesAvx2(const float* const* terms, const int32_t* counts,
                                                     int32_t maxCount, double* out) {
  // The counts are 64 bits wide so that the comparison with `step` gives masks as wide as the
  // double lanes.
  const __m256i count0 = _mm256_set_epi64x(counts[3], counts[2], counts[1], counts[0]);
  const __m256i count1 = _mm256_set_epi64x(counts[7], counts[6], counts[5], counts[4]);
  __m256d acc0 = _mm256_set1_pd(kLogZero);
  __m256d acc1 = acc0;
  // With counts 3, 1, 0 and 2, step k = 1 changes lanes 0 and 3 only. A chain without terms stays
  // at kLogZero, and maxCount 0 skips the loop.
  for (int32_t k = 0; k < maxCount; ++k) {
    const __m256i step = _mm256_set1_epi64x(k);
    acc0 =
        LogAddLanes(acc0, TermLanes(terms, counts, k), _mm256_castsi256_pd(_mm256_cmpgt_epi64(count0, step)));
    acc1 = LogAddLanes(acc1, TermLanes(terms + 4, counts + 4, k),
                       _mm256_castsi256_pd(_mm256_cmpgt_epi64(count1, step)));
  }
  _mm256_storeu_pd(out, acc0);
  _mm256_storeu_pd(out + 4, acc1);
}

__attribute__((target("avx2"))) void LogSumsAvx2(const float* terms, int32_t frameTerms, int32_t frameCount,
                                                 const std::array<int32_t, 8>* groups, int32_t groupCount,
                                                 const int32_t* firstTerm, const int32_t* counts,
                                                 int32_t distributions, LogSumSpace& space, double* out) {
  // The terms that can change a sum, as in LogSumsAvx512: a term more than ln(1e10) (with a
  // margin of one) below an earlier term of its distribution is one LogAdd drops.
  const float margin = static_cast<float>(kMinLogDifference) - 1.0f;
  space.kept.resize(static_cast<size_t>(frameTerms) + 1);
  space.begin.resize(static_cast<size_t>(distributions));
  space.count.resize(static_cast<size_t>(distributions));
  for (int32_t f = 0; f < frameCount; ++f) {
    const float* frame = terms + static_cast<size_t>(f) * static_cast<size_t>(frameTerms);
    // `kept` is filled afresh for each frame, as the sums of a frame are finished before the next
    // one starts.
    int32_t used = 0;
    for (int32_t d = 0; d < distributions; ++d) {
      const float* t = frame + firstTerm[d];
      // With minus infinity before it the first term is always kept: the difference is plus
      // infinity, or NaN if the term is itself minus infinity, and neither is below the margin.
      float before = -std::numeric_limits<float>::infinity();
      space.begin[static_cast<size_t>(d)] = used;
      for (int32_t k = 0; k < counts[d]; ++k) {
        // Without a branch: whether a term is kept is hard to predict.
        space.kept[static_cast<size_t>(used)] = t[k];
        // The term is already stored; `used` moves on only if it stays, otherwise the next one
        // overwrites it. For -50, -80, -40, -60 and a margin near -24, the differences -30 and -20
        // drop -80 and keep -60, so three remain. The negated comparison keeps NaN.
        used += !(t[k] - before < margin);
        before = std::max(before, t[k]);
      }
      space.count[static_cast<size_t>(d)] = used - space.begin[static_cast<size_t>(d)];
    }
    double* const sums = out + static_cast<size_t>(f) * static_cast<size_t>(distributions);
    for (int32_t g = 0; g < groupCount; ++g) {
      const std::array<int32_t, 8>& group = groups[g];
      const float* lanes[8];
      int32_t laneCounts[8];
      for (size_t j = 0; j < 8; ++j) {
        const int32_t d = group[j];
        // An empty lane points at the start of `kept` only to have a valid address; its count of 0
        // means it is never read.
        lanes[j] = space.kept.data() + (d < 0 ? 0 : space.begin[static_cast<size_t>(d)]);
        laneCounts[j] = d < 0 ? 0 : space.count[static_cast<size_t>(d)];
      }
      double result[8];
      // The loop runs as long as the longest chain of the group, shortened by the filtering above.
      LogSumLanesAvx2(lanes, laneCounts, *std::max_element(laneCounts, laneCounts + 8), result);
      // Sums are written through the groups alone, so a distribution must appear in one of them to
      // get a value.
      for (size_t j = 0; j < 8; ++j)
        if (group[j] >= 0) sums[group[j]] = result[j];
    }
  }
}

}  // namespace pelutiko
#endif
