#include "speech/frontend/fft.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

// The real transform of n points runs as a complex transform of h = n / 2 points on the
// even samples (real parts) and odd samples (imaginary parts), followed by the split step
// that separates the two halves. The complex transform is radix-2 decimation in frequency
// on separate real and imaginary arrays, so every butterfly loop is a plain element-wise
// loop the compiler can vectorise; the twiddle factors come from a table per length.
//
// Results do not depend on the instruction set the loops run with: the code is built
// without contraction into fused multiply-adds and the vector loops only do element-wise
// arithmetic, so the AVX2 and plain builds of a loop round identically.

// The vector helpers below never cross a function boundary that other code calls, so the
// ABI note about passing AVX-sized vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int kMaxLog2 = 15;
constexpr double kTwoPi = 6.283185307179586476925286766559;
// Complex lengths from which the last two stages run on groups of eight blocks at once.
constexpr int32_t kTransposedMinLength = 32;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PELUTIKO_FFT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PELUTIKO_FFT_CLONES
#endif

// Everything that depends only on the length, computed once per length.
struct FftPlan {
  int32_t n = 0;
  int32_t h = 0;
  // Twiddles of every butterfly stage of the complex transform, largest stage first:
  // the stage with half-size m holds e^(-2 pi i j / (2m)) for j = 0..m - 1.
  std::vector<float> twiddleRe;
  std::vector<float> twiddleIm;
  // Where bin k of the complex transform sits after the butterfly stages: its bit-reversed
  // index, moved within each 32-float group when the last stages run transposed.
  std::vector<int32_t> outputIndex;
  // e^(-2 pi i k / n) for k = 0..h / 2, used by the split step.
  std::vector<float> splitRe;
  std::vector<float> splitIm;
};

std::unique_ptr<FftPlan> MakePlan(int log2n) {
  auto plan = std::make_unique<FftPlan>();
  const int32_t n = int32_t{1} << log2n;
  const int32_t h = n / 2;
  plan->n = n;
  plan->h = h;
  for (int32_t m = h / 2; m >= 1; m /= 2) {
    for (int32_t j = 0; j < m; ++j) {
      const double angle = -kTwoPi * j / (2.0 * m);
      plan->twiddleRe.push_back(static_cast<float>(std::cos(angle)));
      plan->twiddleIm.push_back(static_cast<float>(std::sin(angle)));
    }
  }
  const int log2h = log2n - 1;
  plan->outputIndex.resize(h);
  for (int32_t k = 0; k < h; ++k) {
    int32_t r = 0;
    for (int b = 0; b < log2h; ++b) {
      if (k & (1 << b)) r |= 1 << (log2h - 1 - b);
    }
    if (h >= kTransposedMinLength) {
      // Element c of block i (position 4i + c in a group of 32) is stored at 8c + i.
      const int32_t group = r & ~31;
      const int32_t block = (r & 31) / 4;
      const int32_t element = r & 3;
      r = group + 8 * element + block;
    }
    plan->outputIndex[k] = r;
  }
  for (int32_t k = 0; k <= h / 2; ++k) {
    const double angle = -kTwoPi * k / n;
    plan->splitRe.push_back(static_cast<float>(std::cos(angle)));
    plan->splitIm.push_back(static_cast<float>(std::sin(angle)));
  }
  return plan;
}

const FftPlan& PlanFor(int log2n) {
  static std::array<std::once_flag, kMaxLog2 + 1> once;
  static std::array<std::unique_ptr<FftPlan>, kMaxLog2 + 1> plans;
  std::call_once(once[log2n], [log2n] { plans[log2n] = MakePlan(log2n); });
  return *plans[log2n];
}

// Eight floats. On a plain x86-64 build the compiler splits it into two SSE registers;
// in the AVX2 clones it is one register. Only element-wise operations are used on it.
typedef float Vec8 __attribute__((vector_size(32)));
typedef int32_t Index8 __attribute__((vector_size(32)));
typedef float Vec4 __attribute__((vector_size(16)));

constexpr Index8 kEven = {0, 2, 4, 6, 8, 10, 12, 14};
constexpr Index8 kOdd = {1, 3, 5, 7, 9, 11, 13, 15};

inline Vec8 Load8(const float* p) {
  Vec8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store8(float* p, const Vec8& v) { std::memcpy(p, &v, sizeof v); }

inline Vec4 Load4(const float* p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store4(float* p, const Vec4& v) { std::memcpy(p, &v, sizeof v); }

// One decimation-in-frequency stage of half-size m >= 4 over the whole array.
PELUTIKO_FFT_CLONES
void ButterflyStage(float* __restrict re, float* __restrict im, int32_t h, int32_t m,
                    const float* __restrict wr, const float* __restrict wi) {
  if (m >= 8) {
    for (int32_t b = 0; b < h; b += 2 * m) {
      for (int32_t j = 0; j < m; j += 8) {
        const Vec8 ar = Load8(re + b + j);
        const Vec8 ai = Load8(im + b + j);
        const Vec8 cr = Load8(re + b + m + j);
        const Vec8 ci = Load8(im + b + m + j);
        const Vec8 twr = Load8(wr + j);
        const Vec8 twi = Load8(wi + j);
        const Vec8 dr = ar - cr;
        const Vec8 di = ai - ci;
        Store8(re + b + j, ar + cr);
        Store8(im + b + j, ai + ci);
        Store8(re + b + m + j, dr * twr - di * twi);
        Store8(im + b + m + j, dr * twi + di * twr);
      }
    }
    return;
  }
  if (m == 4) {
    const Vec4 twr = Load4(wr);
    const Vec4 twi = Load4(wi);
    for (int32_t b = 0; b < h; b += 8) {
      const Vec4 ar = Load4(re + b);
      const Vec4 ai = Load4(im + b);
      const Vec4 cr = Load4(re + b + 4);
      const Vec4 ci = Load4(im + b + 4);
      const Vec4 dr = ar - cr;
      const Vec4 di = ai - ci;
      Store4(re + b, ar + cr);
      Store4(im + b, ai + ci);
      Store4(re + b + 4, dr * twr - di * twi);
      Store4(im + b + 4, dr * twi + di * twr);
    }
    return;
  }
  for (int32_t b = 0; b < h; b += 2 * m) {
    for (int32_t j = 0; j < m; ++j) {
      const float ar = re[b + j];
      const float ai = im[b + j];
      const float cr = re[b + m + j];
      const float ci = im[b + m + j];
      const float dr = ar - cr;
      const float di = ai - ci;
      re[b + j] = ar + cr;
      im[b + j] = ai + ci;
      re[b + m + j] = dr * wr[j] - di * wi[j];
      im[b + m + j] = dr * wi[j] + di * wr[j];
    }
  }
}

// The last two stages (half-sizes 2 and 1) together, on blocks of four: the twiddles
// there are 1 and -i, so no multiplications are needed.
PELUTIKO_FFT_CLONES
void LastStages(float* __restrict re, float* __restrict im, int32_t h) {
  for (int32_t b = 0; b < h; b += 4) {
    const float a0r = re[b] + re[b + 2];
    const float a0i = im[b] + im[b + 2];
    const float a2r = re[b] - re[b + 2];
    const float a2i = im[b] - im[b + 2];
    const float a1r = re[b + 1] + re[b + 3];
    const float a1i = im[b + 1] + im[b + 3];
    // (z1 - z3) * -i
    const float a3r = im[b + 1] - im[b + 3];
    const float a3i = re[b + 3] - re[b + 1];
    re[b] = a0r + a1r;
    im[b] = a0i + a1i;
    re[b + 1] = a0r - a1r;
    im[b + 1] = a0i - a1i;
    re[b + 2] = a2r + a3r;
    im[b + 2] = a2i + a3i;
    re[b + 3] = a2r - a3r;
    im[b + 3] = a2i - a3i;
  }
}

// The same two stages on groups of 32 floats (eight blocks of four): the blocks' elements
// are gathered into four vectors, and the results are left in that transposed order,
// element c of block i at 8c + i; the output index of the plan accounts for it.
PELUTIKO_FFT_CLONES
void LastStagesTransposed(float* __restrict re, float* __restrict im, int32_t h) {
  for (int32_t g = 0; g < h; g += 32) {
    const Vec8 r0 = Load8(re + g), r1 = Load8(re + g + 8);
    const Vec8 r2 = Load8(re + g + 16), r3 = Load8(re + g + 24);
    const Vec8 i0 = Load8(im + g), i1 = Load8(im + g + 8);
    const Vec8 i2 = Load8(im + g + 16), i3 = Load8(im + g + 24);
    const Vec8 re01 = __builtin_shuffle(r0, r1, kEven), ro01 = __builtin_shuffle(r0, r1, kOdd);
    const Vec8 re23 = __builtin_shuffle(r2, r3, kEven), ro23 = __builtin_shuffle(r2, r3, kOdd);
    const Vec8 ie01 = __builtin_shuffle(i0, i1, kEven), io01 = __builtin_shuffle(i0, i1, kOdd);
    const Vec8 ie23 = __builtin_shuffle(i2, i3, kEven), io23 = __builtin_shuffle(i2, i3, kOdd);
    const Vec8 x0r = __builtin_shuffle(re01, re23, kEven), x2r = __builtin_shuffle(re01, re23, kOdd);
    const Vec8 x1r = __builtin_shuffle(ro01, ro23, kEven), x3r = __builtin_shuffle(ro01, ro23, kOdd);
    const Vec8 x0i = __builtin_shuffle(ie01, ie23, kEven), x2i = __builtin_shuffle(ie01, ie23, kOdd);
    const Vec8 x1i = __builtin_shuffle(io01, io23, kEven), x3i = __builtin_shuffle(io01, io23, kOdd);
    const Vec8 a0r = x0r + x2r;
    const Vec8 a0i = x0i + x2i;
    const Vec8 a2r = x0r - x2r;
    const Vec8 a2i = x0i - x2i;
    const Vec8 a1r = x1r + x3r;
    const Vec8 a1i = x1i + x3i;
    const Vec8 a3r = x1i - x3i;
    const Vec8 a3i = x3r - x1r;
    Store8(re + g, a0r + a1r);
    Store8(im + g, a0i + a1i);
    Store8(re + g + 8, a0r - a1r);
    Store8(im + g + 8, a0i - a1i);
    Store8(re + g + 16, a2r + a3r);
    Store8(im + g + 16, a2i + a3i);
    Store8(re + g + 24, a2r - a3r);
    Store8(im + g + 24, a2i - a3i);
  }
}

PELUTIKO_FFT_CLONES
void Deinterleave(const float* __restrict data, float* __restrict re, float* __restrict im,
                  int32_t h) {
  int32_t t = 0;
  for (; t + 8 <= h; t += 8) {
    const Vec8 v0 = Load8(data + 2 * t);
    const Vec8 v1 = Load8(data + 2 * t + 8);
    Store8(re + t, __builtin_shuffle(v0, v1, kEven));
    Store8(im + t, __builtin_shuffle(v0, v1, kOdd));
  }
  for (; t < h; ++t) {
    re[t] = data[2 * t];
    im[t] = data[2 * t + 1];
  }
}

void ComplexFft(const FftPlan& plan, float* re, float* im) {
  const int32_t h = plan.h;
  const float* wr = plan.twiddleRe.data();
  const float* wi = plan.twiddleIm.data();
  int32_t m = h / 2;
  for (; m >= 4; m /= 2) {
    ButterflyStage(re, im, h, m, wr, wi);
    wr += m;
    wi += m;
  }
  if (h >= kTransposedMinLength) {
    LastStagesTransposed(re, im, h);
  } else if (h >= 4) {
    LastStages(re, im, h);
  } else if (h == 2) {
    const float ar = re[0], ai = im[0];
    re[0] = ar + re[1];
    im[0] = ai + im[1];
    re[1] = ar - re[1];
    im[1] = ai - im[1];
  }
}

inline Vec8 Reverse8(const Vec8& v) { return __builtin_shuffle(v, Index8{7, 6, 5, 4, 3, 2, 1, 0}); }

// Stores re/im pairs interleaved: out[2i] = re[i], out[2i + 1] = im[i].
inline void StoreInterleaved8(float* out, const Vec8& re, const Vec8& im) {
  Store8(out, __builtin_shuffle(re, im, Index8{0, 8, 1, 9, 2, 10, 3, 11}));
  Store8(out + 8, __builtin_shuffle(re, im, Index8{4, 12, 5, 13, 6, 14, 7, 15}));
}

// Puts the bit-reversed output of the complex transform into natural order.
void NaturalOrder(const FftPlan& plan, const float* __restrict re, const float* __restrict im,
                  float* __restrict zr, float* __restrict zi) {
  const int32_t* index = plan.outputIndex.data();
  for (int32_t k = 0; k < plan.h; ++k) {
    zr[k] = re[index[k]];
    zi[k] = im[index[k]];
  }
}

// Separates the complex transform Z (natural order) of the even/odd samples into the
// packed real spectrum. For bin k, with a = Z[k] and b = Z[h - k]:
//   E = (a + conj b) / 2 is the transform of the even samples,
//   O = (a - conj b) / 2i that of the odd samples,
//   X[k] = E + w^k O and X[h - k] = conj(E - w^k O), w = e^(-2 pi i / n).
PELUTIKO_FFT_CLONES
void SplitSpectrum(const FftPlan& plan, const float* __restrict zr, const float* __restrict zi,
                   float* __restrict data) {
  const int32_t h = plan.h;
  const float* splitRe = plan.splitRe.data();
  const float* splitIm = plan.splitIm.data();
  data[0] = zr[0] + zi[0];
  data[1] = zr[0] - zi[0];
  int32_t k = 1;
  const Vec8 half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (; k + 7 < h / 2; k += 8) {
    const Vec8 ar = Load8(zr + k);
    const Vec8 ai = Load8(zi + k);
    const Vec8 br = Reverse8(Load8(zr + h - k - 7));
    const Vec8 bi = Reverse8(Load8(zi + h - k - 7));
    const Vec8 er = half * (ar + br);
    const Vec8 ei = half * (ai - bi);
    const Vec8 oR = half * (ai + bi);
    const Vec8 oI = half * (br - ar);
    const Vec8 wr = Load8(splitRe + k);
    const Vec8 wi = Load8(splitIm + k);
    const Vec8 tr = wr * oR - wi * oI;
    const Vec8 ti = wr * oI + wi * oR;
    StoreInterleaved8(data + 2 * k, er + tr, ei + ti);
    StoreInterleaved8(data + 2 * (h - k - 7), Reverse8(er - tr), Reverse8(ti - ei));
  }
  for (; k <= h / 2; ++k) {
    const float ar = zr[k], ai = zi[k];
    const float br = zr[h - k], bi = zi[h - k];
    const float er = 0.5f * (ar + br);
    const float ei = 0.5f * (ai - bi);
    const float oR = 0.5f * (ai + bi);
    const float oI = 0.5f * (br - ar);
    const float wr = splitRe[k];
    const float wi = splitIm[k];
    const float tr = wr * oR - wi * oI;
    const float ti = wr * oI + wi * oR;
    data[2 * k] = er + tr;
    data[2 * k + 1] = ei + ti;
    if (k != h - k) {
      data[2 * (h - k)] = er - tr;
      data[2 * (h - k) + 1] = ti - ei;
    }
  }
}

int Log2OfPowerOfTwo(int32_t n) {
  int log2n = 0;
  while ((int32_t{1} << log2n) < n) ++log2n;
  return log2n;
}

std::vector<float>& Scratch(size_t size) {
  thread_local std::vector<float> scratch;
  if (scratch.size() < size) scratch.resize(size);
  return scratch;
}

}  // namespace

int32_t RealFft(float* data, int32_t n) {
  if (n < 2 || n > kRealFftMaxLength || (n & (n - 1)) != 0) return 0;
  const FftPlan& plan = PlanFor(Log2OfPowerOfTwo(n));
  const int32_t h = plan.h;
  std::vector<float>& scratch = Scratch(2 * static_cast<size_t>(n));
  float* re = scratch.data();
  float* im = re + h;
  float* zr = im + h;
  float* zi = zr + h;
  Deinterleave(data, re, im, h);
  ComplexFft(plan, re, im);
  NaturalOrder(plan, re, im, zr, zi);
  SplitSpectrum(plan, zr, zi, data);
  return 1;
}

int32_t FftLengthFor(int32_t length) {
  int32_t n = 2;
  while (n < length) n *= 2;
  return n;
}

void PowerSpectrumInto(const float* frame, int32_t length, float* work, float* power) {
  if (length < 0) length = 0;
  const int32_t n = FftLengthFor(length);
  std::memcpy(work, frame, sizeof(float) * static_cast<size_t>(length));
  std::memset(work + length, 0, sizeof(float) * static_cast<size_t>(n - length));
  RealFft(work, n);
  for (int32_t k = 0; k < n / 2; ++k) {
    const float re = work[2 * k];
    const float im = work[2 * k + 1];
    power[k] = re * re + im * im;
  }
}

std::vector<float> PowerSpectrum(const float* frame, int32_t length) {
  const int32_t n = FftLengthFor(length);
  std::vector<float> work(static_cast<size_t>(n));
  std::vector<float> power(static_cast<size_t>(n / 2));
  PowerSpectrumInto(frame, length, work.data(), power.data());
  return power;
}
