#include "speech/recognition/viterbi_decoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include "speech/recognition/log_math.h"
#include "speech/recognition/log_math_constants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELUTIKO_X86 1
#endif

namespace pelutiko {

namespace {

// Smallest difference between two log terms for which LogAdd still adds.
const double kMinLogDifference = -std::log(1e10);

constexpr double kMixtureWeightFloor = 1e-5;
constexpr float kSkippedLogWeight = -11.5f;  // log weights at or below it are skipped
constexpr float kExponentFactor = -0.5f;

// Components whose weight or log weight makes them contribute nothing get no log weight.
bool ComponentLogWeight(float weight, float* logWeight) {
  const float lw = static_cast<double>(weight) < kMixtureWeightFloor
                       ? static_cast<float>(kLogZero)
                       : static_cast<float>(std::log(static_cast<double>(weight)));
  *logWeight = lw;
  return lw > kSkippedLogWeight;
}

// Log-likelihood of one diagonal Gaussian before the log weight: single precision, rounded
// after every operation, dimensions in order. The batched kernels below must repeat exactly
// this sequence per lane.
float GaussianExponent(const float* frame, const float* mean, const float* variance, float gconst) {
  float d = gconst;
  for (int32_t i = 0; i < kModelDimension; ++i) {
    const float t = frame[i] - mean[i];
    d = d + t * t / variance[i];
  }
  return d * kExponentFactor;
}

}  // namespace

double LogAdd(double x, double y) {
  const double hi = x < y ? y : x;
  const double lo = x < y ? x : y;
  // Sums of terms that are both log zero stay log zero (ln 2 above -1e10 is not a value).
  if (hi < kLogZeroThreshold) return kLogZero;
  const double diff = lo - hi;
  if (diff < kMinLogDifference) return hi;
  if (UsingCLibraryForLogAdd()) return hi + std::log(1.0 + std::exp(diff));
  return hi + LogAddLog(1.0 + LogAddExp(diff));
}

float TransitionLogProb(const AcousticModelSet& models, int32_t modelId, int32_t from, int32_t to) {
  const HmmDefinition& model = models.models[static_cast<size_t>(modelId)];
  return models.transitions[static_cast<size_t>(model.transitionIndex)]
      .logProb[static_cast<size_t>(from - 1)][static_cast<size_t>(to - 1)];
}

void ResetFrameScores(AcousticModelSet& models) {
  for (StateDistribution& state : models.states) state.cachedScore = 0.0;
  models.frameBest = kLogZero;
  models.frameTotal = 0.0;
  models.frameEvaluations = 0;
}

double MixtureLogLikelihood(const StateDistribution& distribution, const float* frame) {
  double acc = kLogZero;
  for (int32_t k = 0; k < distribution.mixtureCount; ++k) {
    float lw;
    if (!ComponentLogWeight(distribution.weights[static_cast<size_t>(k)], &lw)) continue;
    const float g = GaussianExponent(frame, distribution.Mean(k), distribution.Variance(k),
                                     distribution.gconsts[static_cast<size_t>(k)]);
    const float term = lw + g;
    acc = LogAdd(acc, term);
  }
  return acc;
}

double StateLogLikelihood(AcousticModelSet& models, const float* frame, int32_t modelId, int32_t state) {
  const HmmDefinition& model = models.models[static_cast<size_t>(modelId)];
  StateDistribution& distribution =
      models.states[static_cast<size_t>(model.stateIndex[static_cast<size_t>(state - 2)])];
  if (distribution.cachedScore != 0.0) return distribution.cachedScore;
  const double acc = MixtureLogLikelihood(distribution, frame);
  distribution.cachedScore = acc;
  models.frameEvaluations += 1;
  models.frameTotal += acc;
  if (acc > models.frameBest) models.frameBest = acc;
  return acc;
}

// ---------------------------------------------------------------------------------------
// Batched likelihoods: the Gaussians of every distribution in the network, eight mixture
// components to a block, evaluated lane by lane with the scalar rounding sequence.

namespace {

constexpr int32_t kLanes = 8;
// Block layout: per dimension 8 means, 8 variances and the 8 reciprocals of the variances
// (doubles), then 8 gconsts, then 8 log weights.
constexpr int32_t kDimensionFloats = 4 * kLanes;
constexpr int32_t kBlockGconst = kModelDimension * kDimensionFloats;
constexpr int32_t kBlockLogWeight = kBlockGconst + kLanes;
constexpr int32_t kBlockFloats = kBlockLogWeight + kLanes;

void EvaluateBlocksPlain(const float* blocks, int32_t blockCount, const float* frame, float* out) {
  for (int32_t b = 0; b < blockCount; ++b) {
    const float* p = blocks + static_cast<size_t>(b) * kBlockFloats;
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      float d = p[kBlockGconst + lane];
      for (int32_t i = 0; i < kModelDimension; ++i) {
        const float t = frame[i] - p[i * kDimensionFloats + lane];
        d = d + t * t / p[i * kDimensionFloats + kLanes + lane];
      }
      out[b * kLanes + lane] = p[kBlockLogWeight + lane] + d * kExponentFactor;
    }
  }
}

#ifdef PELUTIKO_X86
// Baseline x86-64: four lanes at a time.
void EvaluateBlocksSse2(const float* blocks, int32_t blockCount, const float* frame, float* out) {
  const __m128 factor = _mm_set1_ps(kExponentFactor);
  for (int32_t b = 0; b < blockCount; ++b) {
    const float* p = blocks + static_cast<size_t>(b) * kBlockFloats;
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

// Two blocks interleaved so that the divisions of one overlap the additions of the other.
__attribute__((target("avx2"))) void EvaluateBlocksAvx2(const float* blocks, int32_t blockCount,
                                                        const float* frame, float* out) {
  const __m256 factor = _mm256_set1_ps(kExponentFactor);
  int32_t b = 0;
  for (; b + 1 < blockCount; b += 2) {
    const float* p = blocks + static_cast<size_t>(b) * kBlockFloats;
    const float* q = p + kBlockFloats;
    __m256 dp = _mm256_load_ps(p + kBlockGconst);
    __m256 dq = _mm256_load_ps(q + kBlockGconst);
    for (int32_t i = 0; i < kModelDimension; ++i) {
      const __m256 x = _mm256_set1_ps(frame[i]);
      const __m256 tp = _mm256_sub_ps(x, _mm256_load_ps(p + i * kDimensionFloats));
      const __m256 tq = _mm256_sub_ps(x, _mm256_load_ps(q + i * kDimensionFloats));
      dp = _mm256_add_ps(
          dp, _mm256_div_ps(_mm256_mul_ps(tp, tp), _mm256_load_ps(p + i * kDimensionFloats + kLanes)));
      dq = _mm256_add_ps(
          dq, _mm256_div_ps(_mm256_mul_ps(tq, tq), _mm256_load_ps(q + i * kDimensionFloats + kLanes)));
    }
    _mm256_storeu_ps(out + b * kLanes,
                     _mm256_add_ps(_mm256_load_ps(p + kBlockLogWeight), _mm256_mul_ps(dp, factor)));
    _mm256_storeu_ps(out + (b + 1) * kLanes,
                     _mm256_add_ps(_mm256_load_ps(q + kBlockLogWeight), _mm256_mul_ps(dq, factor)));
  }
  for (; b < blockCount; ++b) {
    const float* p = blocks + static_cast<size_t>(b) * kBlockFloats;
    __m256 d = _mm256_load_ps(p + kBlockGconst);
    for (int32_t i = 0; i < kModelDimension; ++i) {
      const __m256 t = _mm256_sub_ps(_mm256_set1_ps(frame[i]), _mm256_load_ps(p + i * kDimensionFloats));
      d = _mm256_add_ps(
          d, _mm256_div_ps(_mm256_mul_ps(t, t), _mm256_load_ps(p + i * kDimensionFloats + kLanes)));
    }
    _mm256_storeu_ps(out + b * kLanes,
                     _mm256_add_ps(_mm256_load_ps(p + kBlockLogWeight), _mm256_mul_ps(d, factor)));
  }
}
#endif

#ifdef PELUTIKO_X86
// Four LogAdd chains at once, lane by lane the same operations as LogAdd, LogAddExp and
// LogAddLog. `terms[j]` is lane j's first term, `counts[j]` its number of terms.
__attribute__((target("avx2"))) inline __m256d ExpLanes(__m256d x) {
  using namespace log_math;
  const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(kInvLn2)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d hi = _mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(kLn2Hi)));
  const __m256d lo = _mm256_mul_pd(k, _mm256_set1_pd(kLn2Lo));
  const __m256d r = _mm256_sub_pd(hi, lo);
  const __m256d t = _mm256_mul_pd(r, r);
  __m256d p = _mm256_add_pd(_mm256_set1_pd(kP4), _mm256_mul_pd(t, _mm256_set1_pd(kP5)));
  p = _mm256_add_pd(_mm256_set1_pd(kP3), _mm256_mul_pd(t, p));
  p = _mm256_add_pd(_mm256_set1_pd(kP2), _mm256_mul_pd(t, p));
  p = _mm256_add_pd(_mm256_set1_pd(kP1), _mm256_mul_pd(t, p));
  const __m256d c = _mm256_sub_pd(r, _mm256_mul_pd(t, p));
  const __m256d q = _mm256_div_pd(_mm256_mul_pd(r, c), _mm256_sub_pd(_mm256_set1_pd(2.0), c));
  const __m256d y = _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_sub_pd(_mm256_sub_pd(lo, q), hi));
  // 2^k from the bits of k + 1.5 * 2^52.
  const __m256i kBits = _mm256_castpd_si256(_mm256_add_pd(k, _mm256_set1_pd(6755399441055744.0)));
  const __m256i exponent = _mm256_sub_epi64(kBits, _mm256_set1_epi64x(0x4338000000000000LL - 1023));
  return _mm256_mul_pd(y, _mm256_castsi256_pd(_mm256_slli_epi64(exponent, 52)));
}

__attribute__((target("avx2"))) inline __m256d LogLanes(__m256d y) {
  using namespace log_math;
  const __m256d halve = _mm256_cmp_pd(y, _mm256_set1_pd(kSqrt2), _CMP_GE_OQ);
  const __m256d m = _mm256_blendv_pd(y, _mm256_mul_pd(y, _mm256_set1_pd(0.5)), halve);
  const __m256d dk = _mm256_and_pd(halve, _mm256_set1_pd(1.0));
  const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));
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
  const __m256i hx =
      _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(m), 32), _mm256_set1_epi64x(0xfffff));
  const __m256i near = _mm256_or_si256(_mm256_sub_epi64(hx, _mm256_set1_epi64x(kLogNearSqrt2Low)),
                                       _mm256_sub_epi64(_mm256_set1_epi64x(kLogNearSqrt2High), hx));
  const __m256d useHalfSquare = _mm256_castsi256_pd(_mm256_cmpgt_epi64(near, _mm256_setzero_si256()));
  const __m256d ln2Hi = _mm256_mul_pd(dk, _mm256_set1_pd(kLn2Hi));
  const __m256d ln2Lo = _mm256_mul_pd(dk, _mm256_set1_pd(kLn2Lo));
  const __m256d hfsq = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.5), f), f);
  const __m256d a = _mm256_sub_pd(
      ln2Hi,
      _mm256_sub_pd(_mm256_sub_pd(hfsq, _mm256_add_pd(_mm256_mul_pd(s, _mm256_add_pd(hfsq, r)), ln2Lo)), f));
  const __m256d b =
      _mm256_sub_pd(ln2Hi, _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(s, _mm256_sub_pd(f, r)), ln2Lo), f));
  return _mm256_blendv_pd(b, a, useHalfSquare);
}

__attribute__((target("avx2"))) void LogSumLanesAvx2(const float* const* terms, const int32_t* counts,
                                                     int32_t maxCount, double* out) {
  const __m256d logZero = _mm256_set1_pd(kLogZero);
  const __m256d threshold = _mm256_set1_pd(kLogZeroThreshold);
  const __m256d minDifference = _mm256_set1_pd(kMinLogDifference);
  const __m256i count = _mm256_set_epi64x(counts[3], counts[2], counts[1], counts[0]);
  __m256d acc = logZero;
  for (int32_t k = 0; k < maxCount; ++k) {
    const __m256d y = _mm256_set_pd(counts[3] > k ? terms[3][k] : 0.0f, counts[2] > k ? terms[2][k] : 0.0f,
                                    counts[1] > k ? terms[1][k] : 0.0f, counts[0] > k ? terms[0][k] : 0.0f);
    const __m256d yGreater = _mm256_cmp_pd(acc, y, _CMP_LT_OQ);
    const __m256d hi = _mm256_blendv_pd(acc, y, yGreater);
    const __m256d lo = _mm256_blendv_pd(y, acc, yGreater);
    const __m256d diff = _mm256_sub_pd(lo, hi);
    const __m256d dropSmaller = _mm256_cmp_pd(diff, minDifference, _CMP_LT_OQ);
    const __m256d zero = _mm256_cmp_pd(hi, threshold, _CMP_LT_OQ);
    const __m256d active = _mm256_castsi256_pd(_mm256_cmpgt_epi64(count, _mm256_set1_epi64x(k)));
    __m256d result = hi;
    // The exponential and logarithm only where some active lane adds two close terms.
    if (_mm256_movemask_pd(_mm256_andnot_pd(_mm256_or_pd(dropSmaller, zero), active)) != 0) {
      const __m256d sum = _mm256_add_pd(hi, LogLanes(_mm256_add_pd(_mm256_set1_pd(1.0), ExpLanes(diff))));
      result = _mm256_blendv_pd(sum, hi, dropSmaller);
    }
    result = _mm256_blendv_pd(result, logZero, zero);
    acc = _mm256_blendv_pd(acc, result, active);
  }
  _mm256_storeu_pd(out, acc);
}

// GCC's AVX-512 headers start some results from an undefined register.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define PELUTIKO_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512vl")))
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

// t * t / variance as float(double(t * t) * (1 / variance)), the reciprocal rounded to
// double: that is the correctly rounded float quotient, bit for bit. The double product is
// within 2^-52 (relative) of the true quotient, while a quotient of two floats never lies
// closer than 2^-49 to a point halfway between two floats, so both round to the same float.
PELUTIKO_AVX512 inline __m256 Quotients8(__m256 square, const float* block, int32_t i) {
  const __m512d reciprocals =
      _mm512_load_pd(reinterpret_cast<const double*>(block + i * kDimensionFloats + 2 * kLanes));
  return _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtps_pd(square), reciprocals));
}

PELUTIKO_AVX512 void EvaluateBlocksAvx512(const float* blocks, int32_t blockCount, const float* frame,
                                          float* out) {
  const __m256 factor = _mm256_set1_ps(kExponentFactor);
  int32_t b = 0;
  for (; b + 1 < blockCount; b += 2) {
    const float* p = blocks + static_cast<size_t>(b) * kBlockFloats;
    const float* q = p + kBlockFloats;
    __m256 dp = _mm256_load_ps(p + kBlockGconst);
    __m256 dq = _mm256_load_ps(q + kBlockGconst);
    for (int32_t i = 0; i < kModelDimension; ++i) {
      const __m256 x = _mm256_set1_ps(frame[i]);
      const __m256 tp = _mm256_sub_ps(x, _mm256_load_ps(p + i * kDimensionFloats));
      const __m256 tq = _mm256_sub_ps(x, _mm256_load_ps(q + i * kDimensionFloats));
      dp = _mm256_add_ps(dp, Quotients8(_mm256_mul_ps(tp, tp), p, i));
      dq = _mm256_add_ps(dq, Quotients8(_mm256_mul_ps(tq, tq), q, i));
    }
    _mm256_storeu_ps(out + b * kLanes,
                     _mm256_add_ps(_mm256_load_ps(p + kBlockLogWeight), _mm256_mul_ps(dp, factor)));
    _mm256_storeu_ps(out + (b + 1) * kLanes,
                     _mm256_add_ps(_mm256_load_ps(q + kBlockLogWeight), _mm256_mul_ps(dq, factor)));
  }
  for (; b < blockCount; ++b) {
    const float* p = blocks + static_cast<size_t>(b) * kBlockFloats;
    __m256 d = _mm256_load_ps(p + kBlockGconst);
    for (int32_t i = 0; i < kModelDimension; ++i) {
      const __m256 t = _mm256_sub_ps(_mm256_set1_ps(frame[i]), _mm256_load_ps(p + i * kDimensionFloats));
      d = _mm256_add_ps(d, Quotients8(_mm256_mul_ps(t, t), p, i));
    }
    _mm256_storeu_ps(out + b * kLanes,
                     _mm256_add_ps(_mm256_load_ps(p + kBlockLogWeight), _mm256_mul_ps(d, factor)));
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
#endif

using BlockKernel = void (*)(const float*, int32_t, const float*, float*);

bool KernelSupported(LikelihoodKernel kernel) {
  switch (kernel) {
    case LikelihoodKernel::kPlain:
      return true;
#ifdef PELUTIKO_X86
    case LikelihoodKernel::kSse2:
      return true;
    case LikelihoodKernel::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case LikelihoodKernel::kAvx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

BlockKernel KernelFunction(LikelihoodKernel kernel) {
  switch (kernel) {
#ifdef PELUTIKO_X86
    case LikelihoodKernel::kSse2:
      return EvaluateBlocksSse2;
    case LikelihoodKernel::kAvx2:
      return EvaluateBlocksAvx2;
    case LikelihoodKernel::kAvx512:
      return EvaluateBlocksAvx512;
#endif
    default:
      return EvaluateBlocksPlain;
  }
}

LikelihoodKernel BestKernel() {
  if (KernelSupported(LikelihoodKernel::kAvx512)) return LikelihoodKernel::kAvx512;
  if (KernelSupported(LikelihoodKernel::kAvx2)) return LikelihoodKernel::kAvx2;
  if (KernelSupported(LikelihoodKernel::kSse2)) return LikelihoodKernel::kSse2;
  return LikelihoodKernel::kPlain;
}

LikelihoodKernel gKernel = BestKernel();
BlockKernel gBlockKernel = KernelFunction(gKernel);

// Plain storage that may be large: aligned for the kernels and, when big, to huge pages.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using RawArray = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
RawArray<T> AllocateRaw(size_t count) {
  constexpr size_t kHugePage = size_t{2} << 20;
  size_t bytes = std::max<size_t>(count * sizeof(T), 64);
  const size_t alignment = bytes >= kHugePage ? kHugePage : 64;
  bytes = (bytes + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, bytes);
#ifdef MADV_HUGEPAGE
  if (p != nullptr && alignment == kHugePage) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return RawArray<T>(static_cast<T*>(p));
}

}  // namespace

LikelihoodKernel ActiveLikelihoodKernel() { return gKernel; }

bool SelectLikelihoodKernel(LikelihoodKernel kernel) {
  if (!KernelSupported(kernel)) return false;
  gKernel = kernel;
  gBlockKernel = KernelFunction(kernel);
  return true;
}

// Rows made by Run take their state scores from the likelihood table of the run; rows made
// by Step keep their own.
enum RowState : uint8_t { kRowEmpty, kRowStepped, kRowBatched };

struct ViterbiDecoder::Storage {
  size_t cellCount = 0;
  RawArray<double> scores;
  RawArray<int32_t> backPointers;
  RawArray<double> stateScores;     // allocated by the first Step
  std::vector<double> likelihoods;  // row x compact distribution, filled by Run
};

// The network and the distributions it uses, laid out for Run.
struct ViterbiDecoder::CompiledSearch {
  // Distinct distributions of the network, in order of first use by a node.
  std::vector<int32_t> stateIndex;   // compact distribution -> index in models.states
  std::vector<int32_t> firstBlock;   // compact distribution -> its first block
  std::vector<int32_t> activeCount;  // compact distribution -> components not skipped
  std::vector<float, std::allocator<float>> blocksStorage;
  float* blocks = nullptr;  // 64-byte aligned view into blocksStorage
  int32_t blockCount = 0;
  std::vector<int32_t> cellDistribution;  // trellis cell -> compact distribution

  // Every way a path in a cell can reach a cell of the next frame, in the order the plain
  // search tries them: (((score + a1) + a2) ... + ak) + likelihood of the target.
  struct Arc {
    int32_t target;
    int32_t distribution;
    int32_t addBegin;
    int32_t addCount;
  };
  std::vector<int32_t> arcBegin;  // per cell, plus one
  std::vector<Arc> arcs;
  std::vector<float> adds;

  // Distributions eight at a time for the log sums, those with equal component counts
  // together; -1 fills the last group.
  std::vector<std::array<int32_t, 8>> groups;
  std::vector<int32_t> groupOffsets;  // per group and lane: first term of the distribution
  std::vector<int32_t> groupCounts;   // per group and lane: its number of terms
  std::vector<int32_t> groupMaxCount;

  // Likelihood of every distribution for one frame.
  void Evaluate(const float* frame, float* terms, double* out) const {
    gBlockKernel(blocks, blockCount, frame, terms);
#ifdef PELUTIKO_X86
    if (gKernel == LikelihoodKernel::kAvx512 && !UsingCLibraryForLogAdd()) {
      double sums[32];
      const auto groupTotal = static_cast<int32_t>(groups.size());
      for (int32_t g = 0; g < groupTotal; g += 4) {
        const int32_t n = std::min(4, groupTotal - g);
        int32_t maxCount = 0;
        for (int32_t i = 0; i < n; ++i)
          maxCount = std::max(maxCount, groupMaxCount[static_cast<size_t>(g + i)]);
        LogSumGroupsAvx512(terms, groupOffsets.data() + 8 * g, groupCounts.data() + 8 * g, n, maxCount, sums);
        for (int32_t i = 0; i < n; ++i)
          for (size_t j = 0; j < 8; ++j) {
            const int32_t d = groups[static_cast<size_t>(g + i)][j];
            if (d >= 0) out[d] = sums[8 * i + static_cast<int32_t>(j)];
          }
      }
      return;
    }
    if (gKernel == LikelihoodKernel::kAvx2 && !UsingCLibraryForLogAdd()) {
      for (const auto& group : groups) {
        const float* lanes[8];
        int32_t counts[8];
        int32_t maxCount = 0;
        for (size_t j = 0; j < 8; ++j) {
          const int32_t d = group[j];
          lanes[j] = d < 0 ? terms : terms + static_cast<size_t>(firstBlock[static_cast<size_t>(d)]) * kLanes;
          counts[j] = d < 0 ? 0 : activeCount[static_cast<size_t>(d)];
          maxCount = std::max(maxCount, counts[j]);
        }
        double sums[8];
        LogSumLanesAvx2(lanes, counts,
                        std::max(counts[0], std::max(counts[1], std::max(counts[2], counts[3]))), sums);
        LogSumLanesAvx2(lanes + 4, counts + 4,
                        std::max(counts[4], std::max(counts[5], std::max(counts[6], counts[7]))), sums + 4);
        for (size_t j = 0; j < 8; ++j)
          if (group[j] >= 0) out[group[j]] = sums[j];
      }
      return;
    }
#endif
    for (size_t d = 0; d < stateIndex.size(); ++d) {
      const float* t = terms + static_cast<size_t>(firstBlock[d]) * kLanes;
      double acc = kLogZero;
      for (int32_t k = 0; k < activeCount[d]; ++k) acc = LogAdd(acc, t[k]);
      out[d] = acc;
    }
  }
};

namespace {

constexpr size_t kMaxWithinFrameVisits = size_t{1} << 22;

// Builds the arcs of one source cell by following the plain search's propagation.
bool CollectArcs(const RecognitionNetwork& network, const AcousticModelSet& models,
                 ViterbiDecoder::CompiledSearch& compiled, std::vector<float>& path, int32_t node,
                 int32_t from, size_t& visits) {
  if (++visits > kMaxWithinFrameVisits) return false;
  const int32_t modelId = network.nodes[static_cast<size_t>(node)].modelId;
  for (int32_t to = 2; to <= 5; ++to) {
    const float a = TransitionLogProb(models, modelId, from, to);
    if (a <= kLogZero) continue;
    path.push_back(a);
    if (to < 5) {
      const int32_t target = kCellsPerNode * node + to - 2;
      compiled.arcs.push_back({target, compiled.cellDistribution[static_cast<size_t>(target)],
                               static_cast<int32_t>(compiled.adds.size()),
                               static_cast<int32_t>(path.size())});
      compiled.adds.insert(compiled.adds.end(), path.begin(), path.end());
      if (compiled.arcs.size() > kMaxWithinFrameVisits) return false;
    } else {
      for (int32_t successor : network.nodes[static_cast<size_t>(node)].successors) {
        if (!CollectArcs(network, models, compiled, path, successor, 1, visits)) return false;
      }
    }
    path.pop_back();
  }
  return true;
}

std::unique_ptr<ViterbiDecoder::CompiledSearch> Compile(const RecognitionNetwork& network,
                                                        const AcousticModelSet& models) {
  auto compiled = std::make_unique<ViterbiDecoder::CompiledSearch>();
  const size_t cells = network.nodes.size() * kCellsPerNode;
  compiled->cellDistribution.resize(cells);
  std::vector<int32_t> compactOf(models.states.size(), -1);
  for (size_t c = 0; c < cells; ++c) {
    const HmmDefinition& model = models.models[static_cast<size_t>(network.nodes[c / kCellsPerNode].modelId)];
    const int32_t s = model.stateIndex[c % kCellsPerNode];
    if (compactOf[static_cast<size_t>(s)] < 0) {
      compactOf[static_cast<size_t>(s)] = static_cast<int32_t>(compiled->stateIndex.size());
      compiled->stateIndex.push_back(s);
    }
    compiled->cellDistribution[c] = compactOf[static_cast<size_t>(s)];
  }

  // Blocks of the components that are not skipped, in component order; unused lanes hold
  // a harmless Gaussian whose result is never read.
  int32_t blockCount = 0;
  for (int32_t s : compiled->stateIndex) {
    const StateDistribution& dist = models.states[static_cast<size_t>(s)];
    int32_t active = 0;
    float lw;
    for (int32_t k = 0; k < dist.mixtureCount; ++k)
      if (ComponentLogWeight(dist.weights[static_cast<size_t>(k)], &lw)) ++active;
    compiled->firstBlock.push_back(blockCount);
    compiled->activeCount.push_back(active);
    blockCount += std::max<int32_t>(1, (active + kLanes - 1) / kLanes);
  }
  compiled->blockCount = blockCount;
  compiled->blocksStorage.assign(static_cast<size_t>(blockCount) * kBlockFloats + 16, 0.0f);
  {
    auto address = reinterpret_cast<uintptr_t>(compiled->blocksStorage.data());
    compiled->blocks = compiled->blocksStorage.data() + ((64 - address % 64) % 64) / sizeof(float);
  }
  for (int32_t b = 0; b < blockCount; ++b) {
    float* p = compiled->blocks + static_cast<size_t>(b) * kBlockFloats;
    for (int32_t i = 0; i < kModelDimension; ++i)
      for (int32_t lane = 0; lane < kLanes; ++lane) {
        p[i * kDimensionFloats + kLanes + lane] = 1.0f;
        const double one = 1.0;
        std::memcpy(p + i * kDimensionFloats + 2 * kLanes + 2 * lane, &one, sizeof one);
      }
  }
  for (size_t d = 0; d < compiled->stateIndex.size(); ++d) {
    const StateDistribution& dist = models.states[static_cast<size_t>(compiled->stateIndex[d])];
    int32_t slot = compiled->firstBlock[d] * kLanes;
    for (int32_t k = 0; k < dist.mixtureCount; ++k) {
      float lw;
      if (!ComponentLogWeight(dist.weights[static_cast<size_t>(k)], &lw)) continue;
      float* p = compiled->blocks + static_cast<size_t>(slot / kLanes) * kBlockFloats;
      const int32_t lane = slot % kLanes;
      for (int32_t i = 0; i < kModelDimension; ++i) {
        p[i * kDimensionFloats + lane] = dist.Mean(k)[i];
        p[i * kDimensionFloats + kLanes + lane] = dist.Variance(k)[i];
        const double reciprocal = 1.0 / static_cast<double>(dist.Variance(k)[i]);
        std::memcpy(p + i * kDimensionFloats + 2 * kLanes + 2 * lane, &reciprocal, sizeof reciprocal);
      }
      p[kBlockGconst + lane] = dist.gconsts[static_cast<size_t>(k)];
      p[kBlockLogWeight + lane] = lw;
      ++slot;
    }
  }

  std::vector<int32_t> byCount(compiled->stateIndex.size());
  for (size_t d = 0; d < byCount.size(); ++d) byCount[d] = static_cast<int32_t>(d);
  std::stable_sort(byCount.begin(), byCount.end(),
                   [&](int32_t a, int32_t b) { return compiled->activeCount[a] < compiled->activeCount[b]; });
  for (size_t i = 0; i < byCount.size(); i += 8) {
    std::array<int32_t, 8> group;
    group.fill(-1);
    for (size_t j = 0; j < 8 && i + j < byCount.size(); ++j) group[j] = byCount[i + j];
    compiled->groups.push_back(group);
    int32_t maxCount = 0;
    for (int32_t d : group) {
      compiled->groupOffsets.push_back(d < 0 ? 0 : compiled->firstBlock[static_cast<size_t>(d)] * kLanes);
      compiled->groupCounts.push_back(d < 0 ? 0 : compiled->activeCount[static_cast<size_t>(d)]);
      maxCount = std::max(maxCount, compiled->groupCounts.back());
    }
    compiled->groupMaxCount.push_back(maxCount);
  }

  compiled->arcBegin.reserve(cells + 1);
  std::vector<float> path;
  size_t visits = 0;
  for (size_t c = 0; c < cells; ++c) {
    compiled->arcBegin.push_back(static_cast<int32_t>(compiled->arcs.size()));
    if (!CollectArcs(network, models, *compiled, path, static_cast<int32_t>(c / kCellsPerNode),
                     static_cast<int32_t>(c % kCellsPerNode) + 2, visits)) {
      return nullptr;
    }
  }
  compiled->arcBegin.push_back(static_cast<int32_t>(compiled->arcs.size()));
  return compiled;
}

}  // namespace

ViterbiDecoder::ViterbiDecoder() = default;
ViterbiDecoder::~ViterbiDecoder() = default;

void ViterbiDecoder::Clear() {
  storage_.reset();
  compiled_.reset();
  rowReady_.clear();
  rowReady_.shrink_to_fit();
  frameBest_.clear();
  frameBest_.shrink_to_fit();
  frameMean_.clear();
  frameMean_.shrink_to_fit();
  rowCount_ = 0;
  cellsPerRow_ = 0;
  framesDone_ = 0;
}

bool ViterbiDecoder::Prepare(int32_t frameCount) {
  if (network_ == nullptr || models_ == nullptr) return false;
  Clear();
  if (!NetworkIsValid(*network_, *models_) || HasWithinFrameCycle(*network_, *models_)) return false;
  auto compiled = Compile(*network_, *models_);
  if (!compiled) return false;
  const int32_t rows = std::clamp<int32_t>(frameCount, 0, kTrellisRowLimit);
  const int32_t cells = static_cast<int32_t>(network_->nodes.size()) * kCellsPerNode;
  auto storage = std::make_unique<Storage>();
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cells);
  storage->cellCount = total;
  storage->scores = AllocateRaw<double>(total);
  storage->backPointers = AllocateRaw<int32_t>(total);
  if (!storage->scores || !storage->backPointers) return false;
  storage_ = std::move(storage);
  compiled_ = std::move(compiled);
  rowCount_ = rows;
  cellsPerRow_ = cells;
  rowReady_.assign(static_cast<size_t>(rows), 0);
  frameBest_.assign(static_cast<size_t>(std::max(frameCount, 0)), 0.0);
  frameMean_.assign(static_cast<size_t>(std::max(frameCount, 0)), 0.0);
  return true;
}

void ViterbiDecoder::InitRow(int32_t row) {
  if (!storage_->stateScores) storage_->stateScores = AllocateRaw<double>(storage_->cellCount);
  const size_t begin = static_cast<size_t>(row) * static_cast<size_t>(cellsPerRow_);
  std::fill_n(storage_->scores.get() + begin, cellsPerRow_, 0.0);
  std::fill_n(storage_->stateScores.get() + begin, cellsPerRow_, 0.0);
  std::fill_n(storage_->backPointers.get() + begin, cellsPerRow_, -1);
  rowReady_[static_cast<size_t>(row)] = kRowStepped;
}

TrellisCell ViterbiDecoder::Cell(int32_t row, int32_t cell) const {
  if (row < 0 || row >= rowCount_ || !rowReady_[static_cast<size_t>(row)] || cell < 0 ||
      cell >= cellsPerRow_) {
    return TrellisCell{};
  }
  const size_t i = static_cast<size_t>(row) * static_cast<size_t>(cellsPerRow_) + static_cast<size_t>(cell);
  if (rowReady_[static_cast<size_t>(row)] == kRowStepped)
    return TrellisCell{storage_->scores[i], storage_->stateScores[i], storage_->backPointers[i]};
  // A batched row holds scores of live cells only.
  if (storage_->backPointers[i] == -1) return TrellisCell{};
  const size_t distributions = compiled_->stateIndex.size();
  return TrellisCell{
      storage_->scores[i],
      storage_->likelihoods[static_cast<size_t>(row) * distributions +
                            static_cast<size_t>(compiled_->cellDistribution[static_cast<size_t>(cell)])],
      storage_->backPointers[i]};
}

void ViterbiDecoder::Step(const float* frame, int32_t t) {
  if (t < 0 || t >= rowCount_) return;
  InitRow(t);
  const size_t row = static_cast<size_t>(t) * static_cast<size_t>(cellsPerRow_);
  if (t == 0) {
    for (int32_t s : network_->startNodes) {
      const size_t c = row + static_cast<size_t>(kCellsPerNode) * static_cast<size_t>(s);
      const double e =
          StateLogLikelihood(*models_, frame, network_->nodes[static_cast<size_t>(s)].modelId, 2);
      storage_->stateScores[c] = e;
      storage_->scores[c] += e;
      storage_->backPointers[c] = 0;
    }
    return;
  }
  if (rowReady_[static_cast<size_t>(t - 1)] == kRowEmpty) return;
  const size_t previous = row - static_cast<size_t>(cellsPerRow_);
  for (int32_t i = 0; i < cellsPerRow_; ++i) {
    if (storage_->backPointers[previous + static_cast<size_t>(i)] == -1) continue;
    Propagate(frame, t, storage_->scores[previous + static_cast<size_t>(i)], i, i / kCellsPerNode,
              i % kCellsPerNode + 2);
  }
}

void ViterbiDecoder::Propagate(const float* frame, int32_t t, double score, int32_t source, int32_t node,
                               int32_t from) {
  if (t < 0 || t >= rowCount_ || rowReady_[static_cast<size_t>(t)] != kRowStepped) return;
  const int32_t modelId = network_->nodes[static_cast<size_t>(node)].modelId;
  const size_t row = static_cast<size_t>(t) * static_cast<size_t>(cellsPerRow_);
  for (int32_t to = 2; to <= 5; ++to) {
    const float a = TransitionLogProb(*models_, modelId, from, to);
    if (a <= kLogZero) continue;
    if (to < 5) {
      const size_t c = row + static_cast<size_t>(kCellsPerNode * node + to - 2);
      const double e = StateLogLikelihood(*models_, frame, modelId, to);
      storage_->stateScores[c] = e;
      const double total = (a + score) + e;
      if (storage_->backPointers[c] == -1 || total > storage_->scores[c]) {
        storage_->scores[c] = total;
        storage_->backPointers[c] = source;
      }
    } else {
      for (int32_t successor : network_->nodes[static_cast<size_t>(node)].successors)
        Propagate(frame, t, score + a, source, successor, 1);
    }
  }
}

void ViterbiDecoder::RecordFrameStatistics(int32_t row) {
  frameBest_[static_cast<size_t>(row)] = models_->frameBest;
  frameMean_[static_cast<size_t>(row)] =
      models_->frameEvaluations > 0 ? models_->frameTotal / models_->frameEvaluations : 0.0;
}

void ViterbiDecoder::RunStraightforward(const FeatureMatrix& features, int32_t first, int32_t end) {
  if (rowCount_ == 0) return;
  for (int32_t t = std::max(first, 0); t < std::min(end, features.rows); ++t) {
    if (framesDone_ >= rowCount_) break;
    ResetFrameScores(*models_);
    Step(features.Row(t), framesDone_);
    RecordFrameStatistics(framesDone_);
    framesDone_ += 1;
  }
}

void ViterbiDecoder::Run(const FeatureMatrix& features, int32_t first, int32_t end) {
  if (rowCount_ == 0) return;
  first = std::max(first, 0);
  end = std::min(end, features.rows);
  const int32_t count = std::min(end - first, rowCount_ - framesDone_);
  if (count <= 0) return;
  RunFast(features, first, count);
}

void ViterbiDecoder::RunFast(const FeatureMatrix& features, int32_t first, int32_t frameCount) {
  const CompiledSearch& compiled = *compiled_;
  const size_t distributions = compiled.stateIndex.size();
  const size_t termCount = static_cast<size_t>(compiled.blockCount) * kLanes;

  // All likelihoods of the run, frame by frame. Long runs share the work with a second
  // thread, block by block; each value is computed exactly as on one thread.
  std::vector<double>& table = storage_->likelihoods;
  if (table.empty()) table.resize(static_cast<size_t>(rowCount_) * distributions);
  double* const likelihoods = table.data() + static_cast<size_t>(framesDone_) * distributions;
  constexpr int32_t kFramesPerBlock = 8;
  const int32_t blockTotal = (frameCount + kFramesPerBlock - 1) / kFramesPerBlock;
  std::atomic<int32_t> nextBlock{0};
  std::unique_ptr<std::atomic<uint8_t>[]> blockReady(
      new std::atomic<uint8_t>[static_cast<size_t>(blockTotal)]);
  for (int32_t b = 0; b < blockTotal; ++b)
    blockReady[static_cast<size_t>(b)].store(0, std::memory_order_relaxed);
  auto computeBlock = [&](int32_t b, std::vector<float>& terms) {
    const int32_t begin = b * kFramesPerBlock;
    const int32_t stop = std::min(frameCount, begin + kFramesPerBlock);
    for (int32_t f = begin; f < stop; ++f)
      compiled.Evaluate(features.Row(first + f), terms.data(),
                        likelihoods + static_cast<size_t>(f) * distributions);
    blockReady[static_cast<size_t>(b)].store(1, std::memory_order_release);
  };
  auto claimAndCompute = [&](std::vector<float>& terms) {
    const int32_t b = nextBlock.fetch_add(1, std::memory_order_relaxed);
    if (b >= blockTotal) return false;
    computeBlock(b, terms);
    return true;
  };

  std::thread worker;
  constexpr int32_t kWorkerMinimumFrames = 64;
  if (workerThreadAllowed_ && frameCount >= kWorkerMinimumFrames && std::thread::hardware_concurrency() > 1) {
    try {
      worker = std::thread([&] {
        std::vector<float> terms(termCount);
        while (claimAndCompute(terms)) {
        }
      });
    } catch (...) {
      // No second thread: this one does all the work.
    }
  }
  std::vector<float> terms(termCount);

  // The frame statistics count each distribution once per frame, in the order of its first
  // request, except a likelihood of exactly 0.0, which the plain search never caches and so
  // counts at every request. Which distributions are asked for, in which order and how
  // often depends only on which cells are live, so once a row is live exactly where the row
  // before it was, the requests of every later frame are those of the last one recorded.
  std::vector<int32_t> order;  // distinct distributions in order of first request
  order.reserve(distributions);
  std::vector<int32_t> requestCount(distributions, 0);
  bool requestsSettled = false;
  double* const scores = storage_->scores.get();
  int32_t* const backPointers = storage_->backPointers.get();
  const size_t cells = static_cast<size_t>(cellsPerRow_);
  const CompiledSearch::Arc* const arcs = compiled.arcs.data();
  const float* const adds = compiled.adds.data();
  double best = kLogZero;
  double total = 0.0;
  int32_t evaluations = 0;

  for (int32_t f = 0; f < frameCount; ++f) {
    const int32_t block = f / kFramesPerBlock;
    while (!blockReady[static_cast<size_t>(block)].load(std::memory_order_acquire)) {
      if (!claimAndCompute(terms)) std::this_thread::yield();
    }
    const double* lik = likelihoods + static_cast<size_t>(f) * distributions;
    const bool record = !requestsSettled;
    if (record) {
      for (int32_t d : order) requestCount[static_cast<size_t>(d)] = 0;
      order.clear();
    }
    auto request = [&](int32_t d) {
      if (record && requestCount[static_cast<size_t>(d)]++ == 0) order.push_back(d);
      return lik[d];
    };

    const int32_t t = framesDone_;
    double* const score = scores + static_cast<size_t>(t) * cells;
    int32_t* const backPointer = backPointers + static_cast<size_t>(t) * cells;
    // Only the back pointers mark the row empty; scores are written on first entry.
    std::fill_n(backPointer, cells, -1);
    if (t == 0) std::fill_n(score, cells, 0.0);
    rowReady_[static_cast<size_t>(t)] = kRowBatched;
    if (t == 0) {
      for (int32_t s : network_->startNodes) {
        const size_t c = static_cast<size_t>(kCellsPerNode) * static_cast<size_t>(s);
        const double e = request(compiled.cellDistribution[c]);
        score[c] += e;
        backPointer[c] = 0;
      }
    } else if (rowReady_[static_cast<size_t>(t - 1)] != kRowEmpty) {
      const double* const previousScore = score - cells;
      const int32_t* const previousBack = backPointer - cells;
      // One loop that records the requests and one that does not, without a test per arc.
      auto propagate = [&](auto recording) {
        for (size_t i = 0; i < cells; ++i) {
          if (previousBack[i] == -1) continue;
          const double from = previousScore[i];
          for (int32_t k = compiled.arcBegin[i]; k < compiled.arcBegin[i + 1]; ++k) {
            const CompiledSearch::Arc& arc = arcs[k];
            double acc = from;
            for (int32_t j = 0; j < arc.addCount; ++j) acc = acc + adds[arc.addBegin + j];
            if constexpr (decltype(recording)::value) {
              if (requestCount[static_cast<size_t>(arc.distribution)]++ == 0)
                order.push_back(arc.distribution);
            }
            const double e = lik[arc.distribution];
            const size_t c = static_cast<size_t>(arc.target);
            const double candidate = acc + e;
            if (backPointer[c] == -1 || candidate > score[c]) {
              score[c] = candidate;
              backPointer[c] = static_cast<int32_t>(i);
            }
          }
        }
      };
      if (record) {
        propagate(std::true_type{});
      } else {
        propagate(std::false_type{});
      }
      if (record && t >= 2) {
        bool same = true;
        const int32_t* const previous = backPointer - cells;
        for (size_t i = 0; i < cells && same; ++i) same = (backPointer[i] == -1) == (previous[i] == -1);
        requestsSettled = same;
      }
    }
    best = kLogZero;
    total = 0.0;
    evaluations = 0;
    for (int32_t d : order) {
      const double e = lik[d];
      evaluations += e == 0.0 ? requestCount[static_cast<size_t>(d)] : 1;
      total += e;
      if (e > best) best = e;
    }
    frameBest_[static_cast<size_t>(t)] = best;
    frameMean_[static_cast<size_t>(t)] = evaluations > 0 ? total / evaluations : 0.0;
    framesDone_ += 1;
  }
  if (worker.joinable()) worker.join();

  // Leave the model set's frame values as the plain search leaves them: those of the last frame.
  ResetFrameScores(*models_);
  const double* lik = likelihoods + static_cast<size_t>(frameCount - 1) * distributions;
  for (int32_t d : order)
    models_->states[static_cast<size_t>(compiled.stateIndex[static_cast<size_t>(d)])].cachedScore = lik[d];
  models_->frameBest = best;
  models_->frameTotal = total;
  models_->frameEvaluations = evaluations;
}

int32_t ViterbiDecoder::BestEnd(int32_t first) const {
  if (network_ == nullptr || framesDone_ == 0 || first < 0) return -1;
  const int32_t r = framesDone_ - 1;
  int32_t winner = -1;
  double winnerScore = 0.0;
  const auto& ends = network_->endNodes;
  for (size_t k = static_cast<size_t>(first); k < ends.size(); ++k) {
    const int32_t node = ends[k];
    if (node < 0 || static_cast<size_t>(node) >= network_->nodes.size()) continue;
    double e = 0.0;
    for (int32_t s = 0; s < kCellsPerNode; ++s) {
      const TrellisCell cell = Cell(r, kCellsPerNode * node + s);
      if (cell.backPointer == -1) continue;
      if (e == 0.0 || cell.score > e) e = cell.score;
    }
    if (e == 0.0) continue;  // no live cell (a score of exactly 0 counts as none)
    if (winner == -1 || e > winnerScore) {
      winner = static_cast<int32_t>(k);
      winnerScore = e;
    }
  }
  return winner;
}

std::optional<Alignment> ViterbiDecoder::Backtrace(int32_t endNode) const {
  if (network_ == nullptr || framesDone_ == 0 || endNode < 0 ||
      static_cast<size_t>(endNode) >= network_->nodes.size()) {
    return std::nullopt;
  }
  const int32_t last = framesDone_ - 1;
  int32_t j = -1;
  for (int32_t s = kCellsPerNode - 1; s >= 0; --s) {
    if (Cell(last, kCellsPerNode * endNode + s).backPointer != -1) {
      j = kCellsPerNode * endNode + s;
      break;
    }
  }
  if (j == -1) return std::nullopt;
  Alignment alignment(static_cast<size_t>(framesDone_));
  for (int32_t i = last; i >= 0; --i) {
    const NetworkNode& node = network_->nodes[static_cast<size_t>(j / kCellsPerNode)];
    const TrellisCell cell = Cell(i, j);
    AlignmentFrame& frame = alignment[static_cast<size_t>(i)];
    frame.wordIndex = node.wordIndex;
    frame.modelId = node.modelId;
    frame.stateCode = node.modelId * 10 + j % kCellsPerNode + 2;
    frame.pathScore = cell.score;
    frame.stateScore = cell.stateScore;
    frame.frameBest = frameBest_[static_cast<size_t>(i)];
    frame.frameMean = frameMean_[static_cast<size_t>(i)];
    j = cell.backPointer;
    if (j < 0 || j >= cellsPerRow_) break;
  }
  return alignment;
}

}  // namespace pelutiko
