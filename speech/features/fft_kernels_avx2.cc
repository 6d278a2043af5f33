// The FFT kernels with AVX2 code generation: the same source as the plain kernels, so the same
// operations in the same order and the same bits.
#include <cstring>

#include "speech/features/fft_kernels.h"

#ifdef PELUTIKO_FFT_AVX2

// The vector helpers never cross a function boundary that other code calls, so the ABI note
// about passing AVX-sized vectors does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Only the kernels below are compiled for AVX2; every header above is compiled as usual, so no
// AVX2 copy of an inline function can stand in for the plain one elsewhere.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace pelutiko {

namespace {
#include "speech/features/fft_kernels.inc"
}  // namespace

void FftTransformAvx2(const FftPlan& plan, float* data, float* scratch) { Transform(plan, data, scratch); }

}  // namespace pelutiko

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#pragma GCC diagnostic pop

#endif  // PELUTIKO_FFT_AVX2
