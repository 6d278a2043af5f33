// The one place that chooses the FFT's kernels: what the processor has, or what a test selects.
#include "speech/features/fft_kernels.h"
#include "speech/processor/instruction_set.h"

namespace pelutiko {

bool FftInstructionSetAvailable(FftInstructionSet set) { return FftTransformFor(set) != nullptr; }

FftTransform FftTransformFor(FftInstructionSet set) {
  switch (set) {
    case FftInstructionSet::kPlain:
      return FftTransformPlain;
    case FftInstructionSet::kAvx2:
#ifdef PELUTIKO_FFT_AVX2
      if (ProcessorHas(InstructionSet::kAvx2)) return FftTransformAvx2;
#endif
      return nullptr;
  }
  return nullptr;
}

FftInstructionSet BestFftInstructionSet() {
  static const FftInstructionSet best = FftInstructionSetAvailable(FftInstructionSet::kAvx2)
                                            ? FftInstructionSet::kAvx2
                                            : FftInstructionSet::kPlain;
  return best;
}

}  // namespace pelutiko
