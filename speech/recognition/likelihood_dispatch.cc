// The one place that chooses the likelihood kernels: what the processor has at start-up,
// or what a test selects.
#include <algorithm>
#include <atomic>

#include "speech/processor/instruction_set.h"
#include "speech/recognition/compiled_search.h"
#include "speech/recognition/likelihood_blocks.h"
#include "speech/recognition/likelihood_kernel.h"
#include "speech/recognition/log_math.h"
#include "speech/recognition/mixture_likelihood.h"

namespace pelutiko {

namespace {

// Chooses the widest likelihood kernel the processor supports during static initialisation, keeps
// the choice in one process-wide atomic, and turns a batch of frames into one log sum per
// distribution and frame. EvaluateBlockLikelihoods runs in two stages: the block kernel fills
// space.terms with one term per lane, then those terms are added in log space into `out`. AVX-512
// and AVX2 have their own second stage; the other kernels, and every kernel while
// UsingCLibraryForLogAdd() is true, use the scalar loop in FrameLogSums. SelectLikelihoodKernel
// swaps the choice for later calls.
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

InstructionSet InstructionSetOf(LikelihoodKernel kernel) {
  switch (kernel) {
    case LikelihoodKernel::kSse2:
      return InstructionSet::kSse2;
    case LikelihoodKernel::kAvx2:
      return InstructionSet::kAvx2;
    case LikelihoodKernel::kAvx512:
      return InstructionSet::kAvx512;
    default:
      return InstructionSet::kPlain;
  }
}

bool ProcessorSupports(LikelihoodKernel kernel) { return ProcessorHas(InstructionSetOf(kernel)); }

// Tried from the widest set down, because a processor with AVX-512 also passes the narrower tests.
LikelihoodKernel BestKernel() {
  if (ProcessorSupports(LikelihoodKernel::kAvx512)) return LikelihoodKernel::kAvx512;
  if (ProcessorSupports(LikelihoodKernel::kAvx2)) return LikelihoodKernel::kAvx2;
  if (ProcessorSupports(LikelihoodKernel::kSse2)) return LikelihoodKernel::kSse2;
  return LikelihoodKernel::kPlain;
}

std::atomic<LikelihoodKernel> gKernel{BestKernel()};

}  // namespace

LikelihoodKernel ActiveLikelihoodKernel() { return gKernel.load(std::memory_order_relaxed); }

bool SelectLikelihoodKernel(LikelihoodKernel kernel) {
  // Tested before the store, so a kernel whose instructions would fault here cannot become the
  // active one.
  if (!ProcessorSupports(kernel)) return false;
  gKernel.store(kernel, std::memory_order_relaxed);
  return true;
}

namespace {

// The log sums of one frame's terms into out[d].
void FrameLogSums(const CompiledSearch& search, const float* terms, double* out) {
  for (size_t d = 0; d < search.stateIndex.size(); ++d) {
    // A distribution's blocks lie side by side in the terms, so with firstBlock 3 its terms start
    // at 24 and run on across block borders.
    const float* t = terms + static_cast<size_t>(search.firstBlock[d]) * kLanes;
    double acc = kLogZero;
    // Only activeCount terms count: with 11, the last five lanes of the second block are ignored.
    // With 0 the sum stays kLogZero.
    for (int32_t k = 0; k < search.activeCount[d]; ++k) acc = LogAdd(acc, t[k]);
    out[d] = acc;
  }
}

}  // namespace

void EvaluateBlockLikelihoods(const CompiledSearch& search, const float* frames, int32_t frameCount,
                              LikelihoodSpace& space, double* out) {
  // Read once, so that both stages follow the same kernel.
  const LikelihoodKernel kernel = ActiveLikelihoodKernel();
  const size_t frameTerms = static_cast<size_t>(search.blockCount) * kLanes;
  // Sized for a full batch whatever frameCount is, so a short batch does not change the size: 100
  // blocks give 800 * 8 = 6400 floats.
  space.terms.resize(frameTerms * kKernelFrames);
  KernelFunction(kernel)(search.modelBlocks->blocks, search.blockIndex.data(), search.blockCount, frames,
                         frameCount, space.terms.data());
  const size_t distributions = search.stateIndex.size();
#ifdef PELUTIKO_X86
  // The vector sums carry their own exponential and logarithm, which match LogAdd only while it
  // does not use the C library.
  if (kernel == LikelihoodKernel::kAvx512 && !UsingCLibraryForLogAdd()) {
    LogSumsAvx512(space.terms.data(), static_cast<int32_t>(frameTerms), frameCount, search.firstTerm.data(),
                  search.activeCount.data(), static_cast<int32_t>(distributions), space.sums, out);
    return;
  }
  if (kernel == LikelihoodKernel::kAvx2 && !UsingCLibraryForLogAdd()) {
    LogSumsAvx2(space.terms.data(), static_cast<int32_t>(frameTerms), frameCount, search.groups.data(),
                static_cast<int32_t>(search.groups.size()), search.firstTerm.data(),
                search.activeCount.data(), static_cast<int32_t>(distributions), space.sums, out);
    return;
  }
#endif
  for (int32_t f = 0; f < frameCount; ++f)
    FrameLogSums(search, space.terms.data() + static_cast<size_t>(f) * frameTerms,
                 out + static_cast<size_t>(f) * distributions);
}

}  // namespace pelutiko
