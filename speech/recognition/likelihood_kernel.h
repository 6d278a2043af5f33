#pragma once

namespace pelutiko {

// The code that evaluates the Gaussians of a batched search, chosen at start-up from what
// the processor has. Every kind gives the same bits; tests select each in turn.
// kAvx512 is kAvx2 with the log sums eight at a time.
enum class LikelihoodKernel { kPlain, kSse2, kAvx2, kAvx512 };
LikelihoodKernel ActiveLikelihoodKernel();
// False, changing nothing, when the processor lacks the kernel's instructions. Not to be
// called while a search runs on another thread.
bool SelectLikelihoodKernel(LikelihoodKernel kernel);

}  // namespace pelutiko
