#pragma once
// The processor probe for the engine's code that exists once per instruction set (the FFT, the
// likelihood kernels). Each of those has one file per instruction set and one dispatcher that
// asks this probe which it may use; nothing else in the engine looks at the processor.

#if defined(__x86_64__) || defined(__i386__)
#define PELUTIKO_X86 1
#endif

namespace pelutiko {

// The instruction sets the engine has code for, narrowest first.
enum class InstructionSet { kPlain, kSse2, kAvx2, kAvx512 };

// True when the processor runs every instruction of `set`: kPlain always; kSse2 on any x86;
// kAvx2 with AVX2; kAvx512 with AVX2 and AVX-512 F, DQ and VL. Safe before static
// constructors have run and on any thread.
bool ProcessorHas(InstructionSet set);

}  // namespace pelutiko
