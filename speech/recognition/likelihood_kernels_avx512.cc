// The likelihood blocks and the log sums with AVX-512.
#include "speech/recognition/likelihood_blocks.h"

#ifdef PELUTIKO_X86
#include <immintrin.h>

#include <cstddef>
#include <limits>

#include "speech/recognition/log_math_constants.h"
#include "speech/recognition/mixture_likelihood.h"

namespace pelutiko {

// GCC's AVX-512 headers start some results from an undefined register.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Evaluates mixture blocks two at a time in 16 float lanes and adds their terms in log space in 8
// double lanes. EvaluateBlocksAvx512 picks a template instance by frame count and writes the
// terms; LogSumsAvx512 then reads them, lets KeepTerms pack those that matter into the caller's
// LogSumSpace, and feeds the resulting chains to 32 lanes that refill from a queue. The target
// attribute enables these instructions function by function, so callers must first check that the
// processor has them.
#define PELUTIKO_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512vl")))

namespace {

// The eight-lane twin of ExpLanes in the AVX2 kernels. Both must keep the same operations in the
// same order, or the kernels stop giving the same bits.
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
  // k = -3 leaves 1020 as the exponent field, which is 0.125 once shifted into place.
  const __m512i exponent = _mm512_sub_epi64(kBits, _mm512_set1_epi64(0x4338000000000000LL - 1023));
  return _mm512_mul_pd(y, _mm512_castsi512_pd(_mm512_slli_epi64(exponent, 52)));
}

// The eight-lane twin of LogLanes, with mask registers in place of full-width comparison results.
// It halves at most once, so y must lie in the range 1 to 2 that LogSumsAvx512 gives it for the
// lanes it uses.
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
  // Positive only when hx lies between the two limits, since a negative difference on either side
  // sets the sign bit of the OR.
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
  // The blend takes its last argument where the mask bit is set, so lanes inside the limits get
  // `a`.
  return _mm512_mask_blend_pd(useHalfSquare, b, a);
}

// Two blocks side by side in one register (sixteen lanes) for F frames, each frame its own
// sum: the means and variances of a dimension are loaded once for all F. The division is
// the float division of the scalar sequence, correctly rounded as it is.
PELUTIKO_AVX512 inline __m512 Both(const float* p, const float* q, int32_t offset) {
  // Block p fills lanes 0 to 7 and block q lanes 8 to 15. The cast leaves the upper half
  // undefined, and the insert overwrites all of it. Both addresses must be 32-byte aligned.
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_load_ps(p + offset)), _mm256_load_ps(q + offset),
                            1);
}

template <int F>
PELUTIKO_AVX512 inline void BlockPair(const float* p, const float* q, const float* frames, float* out,
                                      size_t frameTerms) {
  __m512 d[F];
  const __m512 gconst = Both(p, q, kBlockGconst);
  // gconst comes first and the dimensions follow in order, as in SingleBlock, so a block gets the
  // same terms whether or not it has a partner.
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
  // One store covers the output of two neighbouring list positions, although p and q may lie
  // anywhere in the model.
  for (int f = 0; f < F; ++f)
    _mm512_storeu_ps(out + static_cast<size_t>(f) * frameTerms,
                     _mm512_add_ps(logWeight, _mm512_mul_ps(d[f], factor)));
}

template <int F>
PELUTIKO_AVX512 inline void SingleBlock(const float* p, const float* frames, float* out, size_t frameTerms) {
  // Eight lanes only: a sixteen-lane store for the last block would run into the terms of the next
  // frame, or past the end of `out` on the last one.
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
  // Five blocks run as the pairs (0, 1) and (2, 3), which leaves block 4 for SingleBlock. An empty
  // list does nothing.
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
  // One instance per number of frames, so that the sums of every frame stay in registers.
  using Instance = void (*)(const float*, const int32_t*, int32_t, const float*, float*);
  static constexpr Instance kInstances[kKernelFrames] = {Blocks<1>, Blocks<2>, Blocks<3>, Blocks<4>,
                                                         Blocks<5>, Blocks<6>, Blocks<7>, Blocks<8>};
  // frameCount must be 1 to kKernelFrames, as it indexes the table unchecked.
  kInstances[frameCount - 1](blocks, blockIndex, blockCount, frames, out);
}

namespace {

// Copies the terms of one distribution that can change its log sum to `kept`, in order, and
// returns their number. The sum of the terms before a term is at least the largest of them
// (LogAdd never gives less than its larger argument, and a sum below kLogZeroThreshold only
// arises from terms that are all below it), so a term more than ln(1e10) below an earlier
// term is one LogAdd drops. The test is made in float with a margin of one: whatever it
// drops, the double difference LogAdd computes is below kMinLogDifference too. Comparisons
// with NaN keep the term. Writes up to 16 floats past the last one kept.
PELUTIKO_AVX512 int32_t KeepTerms(const float* terms, int32_t count, float* kept) {
  const __m512 lowest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
  const __m512 margin = _mm512_set1_ps(static_cast<float>(kMinLogDifference) - 1.0f);
  __m512 carry = lowest;  // the largest term so far, in every lane
  int32_t keptCount = 0;
  for (int32_t k = 0; k < count; k += 16) {
    // With 19 terms the second round has 3 left and a mask of 0b111. The masked load reads nothing
    // past the last term and fills the other lanes with minus infinity, which cannot raise a
    // maximum.
    const __mmask16 valid =
        count - k >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << (count - k)) - 1);
    const __m512 v = _mm512_mask_loadu_ps(lowest, valid, terms + k);
    // The largest of the terms before each lane: the carry, then a running maximum.
    __m512 before =
        _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(v), _mm512_castps_si512(carry), 15));
    // Shifts of 1, 2, 4 and 8 lanes, each followed by a maximum, double the reach every time: a
    // lane covers 2, 4, 8 and then 16 earlier positions, which takes in the carry from every lane.
    // Minus infinity is shifted in at the bottom and changes nothing.
    before = _mm512_max_ps(before, _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(before),
                                                                           _mm512_castps_si512(lowest), 15)));
    before = _mm512_max_ps(before, _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(before),
                                                                           _mm512_castps_si512(lowest), 14)));
    before = _mm512_max_ps(before, _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(before),
                                                                           _mm512_castps_si512(lowest), 12)));
    before = _mm512_max_ps(before, _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(before),
                                                                           _mm512_castps_si512(lowest), 8)));
    // "Not less than, or unordered" is what keeps NaN, including the one from a minus infinity
    // term with only minus infinity before it. The `valid` mask stops the filler lanes from being
    // counted as terms.
    const __mmask16 keep = _mm512_mask_cmp_ps_mask(valid, _mm512_sub_ps(v, before), margin, _CMP_NLT_UQ);
    // Packs the kept lanes to the front and stores all 16. The zeros behind them are overwritten
    // by the next store, since keptCount grows only by the bits set: a mask of 0b1011 advances it
    // by 3.
    _mm512_storeu_ps(kept + keptCount, _mm512_maskz_compress_ps(keep, v));
    keptCount += __builtin_popcount(keep);
    // `before` misses only the last lane's own term, so v is added in to get the maximum of
    // everything read so far.
    carry = _mm512_set1_ps(_mm512_reduce_max_ps(_mm512_max_ps(before, v)));
  }
  return keptCount;
}

}  // namespace

PELUTIKO_AVX512 void LogSumsAvx512(const float* terms, int32_t frameTerms, int32_t frameCount,
                                   const int32_t* firstTerm, const int32_t* counts, int32_t distributions,
                                   LogSumSpace& space, double* out) {
  // A chain is one distribution in one frame, numbered f * distributions + d, which is also its
  // index in `out`.
  const auto chains = static_cast<size_t>(frameCount) * static_cast<size_t>(distributions);
  // The 16 extra floats take the tail of the last full-register store in KeepTerms.
  space.kept.resize(static_cast<size_t>(frameCount) * static_cast<size_t>(frameTerms) + 16);
  space.begin.resize(chains);
  space.count.resize(chains);
  space.queue.clear();
  // Not reset between frames: the chains of all frames must stay in `kept` together, as the lanes
  // below mix them freely.
  int32_t used = 0;
  for (int32_t f = 0; f < frameCount; ++f) {
    const float* frameTermsBegin = terms + static_cast<size_t>(f) * static_cast<size_t>(frameTerms);
    for (int32_t d = 0; d < distributions; ++d) {
      const int32_t c = f * distributions + d;
      const int32_t n = KeepTerms(frameTermsBegin + firstTerm[d], counts[d], space.kept.data() + used);
      space.begin[static_cast<size_t>(c)] = used;
      space.count[static_cast<size_t>(c)] = n;
      used += n;
      // An empty chain gets its sum here and must stay out of the queue: a lane with nothing
      // remaining is never active, so its end would go unnoticed and its sum unwritten.
      if (n == 0) {
        out[c] = kLogZero;
      } else {
        space.queue.push_back(c);
      }
    }
  }

  // The chains run in 4 x 8 lanes (independent, so that their latencies overlap); a lane
  // whose chain ends writes its sum and takes the next chain of the queue.
  constexpr int32_t kSets = 4;
  const __m512d logZero = _mm512_set1_pd(kLogZero);
  const __m512d threshold = _mm512_set1_pd(kLogZeroThreshold);
  const __m512d minDifference = _mm512_set1_pd(kMinLogDifference);
  const float* kept = space.kept.data();
  // The lane state lives in registers while chains run and passes through these arrays when a lane
  // changes chain. The alignment is what the aligned loads and stores need.
  alignas(64) double acc[kSets][8];
  alignas(32) int32_t position[kSets][8];
  alignas(32) int32_t remaining[kSets][8];
  int32_t chain[kSets][8];
  size_t next = 0;
  // Changes the arrays only, so the registers of set g must be stored before a call and loaded
  // again after it.
  auto take = [&](int32_t g, int32_t lane) {
    acc[g][lane] = kLogZero;
    if (next < space.queue.size()) {
      const int32_t c = space.queue[next++];
      chain[g][lane] = c;
      position[g][lane] = space.begin[static_cast<size_t>(c)];
      remaining[g][lane] = space.count[static_cast<size_t>(c)];
    } else {
      // With the queue empty, a count of 0 keeps the lane idle for good, and the -1 is never used
      // as an index because only a lane that ends a chain writes to `out`.
      chain[g][lane] = -1;
      position[g][lane] = 0;
      remaining[g][lane] = 0;
    }
  };
  // With 40 chains queued, 32 start here and 8 wait for a lane to become free.
  for (int32_t g = 0; g < kSets; ++g)
    for (int32_t lane = 0; lane < 8; ++lane) take(g, lane);
  __m512d sums[kSets];
  __m256i positions[kSets];
  __m256i counts8[kSets];
  for (int32_t g = 0; g < kSets; ++g) {
    sums[g] = _mm512_load_pd(acc[g]);
    positions[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(position[g]));
    counts8[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(remaining[g]));
  }
  const __m256i one = _mm256_set1_epi32(1);
  for (;;) {
    __mmask8 anyActive = 0;
    for (int32_t g = 0; g < kSets; ++g) {
      const __mmask8 active = _mm256_cmpgt_epi32_mask(counts8[g], _mm256_setzero_si256());
      anyActive |= active;
      if (active == 0) continue;
      // The masked gather reads no memory for idle lanes and gives them 0. The scale of 4 turns
      // positions counted in floats into byte offsets.
      const __m512d v =
          _mm512_cvtps_pd(_mm256_mmask_i32gather_ps(_mm256_setzero_ps(), active, positions[g], kept, 4));
      const __mmask8 vGreater = _mm512_cmp_pd_mask(sums[g], v, _CMP_LT_OQ);
      const __m512d hi = _mm512_mask_blend_pd(vGreater, sums[g], v);
      const __m512d lo = _mm512_mask_blend_pd(vGreater, v, sums[g]);
      const __m512d diff = _mm512_sub_pd(lo, hi);
      const __mmask8 dropSmaller = _mm512_cmp_pd_mask(diff, minDifference, _CMP_LT_OQ);
      const __mmask8 zero = _mm512_cmp_pd_mask(hi, threshold, _CMP_LT_OQ);
      __m512d result = hi;
      // Skipped when no active lane needs it; `result` is then already hi, right for dropped
      // terms, and the log-zero lanes are set below.
      if ((active & ~(dropSmaller | zero)) != 0) {
        const __m512d sum = _mm512_add_pd(hi, LogLanes8(_mm512_add_pd(_mm512_set1_pd(1.0), ExpLanes8(diff))));
        result = _mm512_mask_blend_pd(dropSmaller, sum, hi);
      }
      result = _mm512_mask_blend_pd(zero, result, logZero);
      // Idle lanes keep their old sum, and their position and count are masked in the same way, so
      // a count never falls below 0.
      sums[g] = _mm512_mask_blend_pd(active, sums[g], result);
      positions[g] = _mm256_mask_add_epi32(positions[g], active, positions[g], one);
      counts8[g] = _mm256_mask_sub_epi32(counts8[g], active, counts8[g], one);
      // The `active` mask tells a chain that has just used its last term from a lane that was idle
      // already; both have a count of 0.
      const __mmask8 ended = active & _mm256_cmpeq_epi32_mask(counts8[g], _mm256_setzero_si256());
      if (ended != 0) {
        // All eight lanes are written out, not just the ended ones, because the reload below would
        // otherwise give the running lanes stale state.
        _mm512_store_pd(acc[g], sums[g]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(position[g]), positions[g]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(remaining[g]), counts8[g]);
        // Each turn clears the lowest set bit, so 0b10100 visits lanes 2 and 4.
        for (unsigned bits = ended; bits != 0; bits &= bits - 1) {
          const int32_t lane = __builtin_ctz(bits);
          // Must come before take(), which overwrites both the sum and the chain number of this
          // lane.
          out[chain[g][lane]] = acc[g][lane];
          take(g, lane);
        }
        sums[g] = _mm512_load_pd(acc[g]);
        positions[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(position[g]));
        counts8[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(remaining[g]));
      }
    }
    // anyActive was gathered before the lanes moved on, so after the last chain ends one more
    // round finds nothing active and leaves. Every queued chain has its sum in `out` by then.
    if (anyActive == 0) break;
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace pelutiko
#endif
