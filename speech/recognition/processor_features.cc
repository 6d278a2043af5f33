/*
 * Tells whether the running processor can execute a likelihood kernel, by a fixed answer for the
 * plain and SSE2 kernels and a runtime query for the wider ones.
 */
#include "speech/recognition/processor_features.h"

#include "speech/recognition/likelihood_blocks.h"

namespace pelutiko {

bool ProcessorSupports(LikelihoodKernel kernel) {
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
    // Builds without PELUTIKO_X86 report the vector kernels as unsupported here.
    default:
      return false;
  }
}

}  // namespace pelutiko
