// The FFT kernels for plain x86-64 (SSE2 vectors), or any processor.
#include <cstring>

#include "speech/features/fft_kernels.h"

// The vector helpers never cross a function boundary that other code calls, so the ABI note
// about passing vectors does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pelutiko {

namespace {
#define PELUTIKO_FFT_PAIRED_VECTORS 1
#include "speech/features/fft_kernels.inc"
#undef PELUTIKO_FFT_PAIRED_VECTORS
}  // namespace

void FftTransformPlain(const FftPlan& plan, float* data, float* scratch) { Transform(plan, data, scratch); }

}  // namespace pelutiko

#pragma GCC diagnostic pop
