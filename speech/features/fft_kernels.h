#pragma once
// The real FFT's kernels, one function per instruction set, each in a file of its own
// (fft_kernels_<set>.cc) built from the same source (fft_kernels.inc). fft_dispatch.cc is the one
// place that chooses between them.
#include "speech/features/fft_instruction_set.h"
#include "speech/features/fft_plan.h"

namespace pelutiko {

// The whole transform of plan.n floats in `data`, in place, in the packed layout of RealFft;
// `scratch` holds 2 * plan.n floats.
using FftTransform = void (*)(const FftPlan& plan, float* data, float* scratch);

void FftTransformPlain(const FftPlan& plan, float* data, float* scratch);
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define PELUTIKO_FFT_AVX2 1
void FftTransformAvx2(const FftPlan& plan, float* data, float* scratch);
#endif

// The kernel for `set`; nullptr when the processor lacks it or it is not built here.
FftTransform FftTransformFor(FftInstructionSet set);

// The widest instruction set the processor has, asked once.
FftInstructionSet BestFftInstructionSet();

}  // namespace pelutiko
