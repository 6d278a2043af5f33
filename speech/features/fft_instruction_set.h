#pragma once

#include <cstdint>

namespace pelutiko {

// RealFft picks the widest instruction set the processor has once, at its first call
// (fft_dispatch.cc). Every instruction set gives bit-identical results; these entry points let
// tests prove it.
enum class FftInstructionSet { kPlain, kAvx2 };

bool FftInstructionSetAvailable(FftInstructionSet set);

// RealFft with the given instruction set; 0 also when the processor lacks it.
int32_t RealFftWith(FftInstructionSet set, float* data, int32_t n);

}  // namespace pelutiko
