/*
 * Maps an instruction set to what the processor can run: kPlain needs no query, kSse2 follows from
 * an x86 build, and the wider two ask the compiler's CPU builtins. Without PELUTIKO_X86 only
 * kPlain gets true.
 */
#include "speech/processor/instruction_set.h"

namespace pelutiko {

bool ProcessorHas(InstructionSet set) {
  switch (set) {
    case InstructionSet::kPlain:
      return true;
#ifdef PELUTIKO_X86
    case InstructionSet::kSse2:
      return true;
    case InstructionSet::kAvx2:
      // Initialise the processor model here: this may run before static constructors.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case InstructionSet::kAvx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

}  // namespace pelutiko
