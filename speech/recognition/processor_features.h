#pragma once

#include "speech/recognition/likelihood_kernel.h"

namespace pelutiko {

// True when the processor has every instruction the kernel uses.
bool ProcessorSupports(LikelihoodKernel kernel);

}  // namespace pelutiko
