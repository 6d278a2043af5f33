#pragma once
// Mixture splitting: how a trained mixture grows to more components.
#include <cstdint>

#include "tools/authoring/hmm_training.h"

namespace pelutiko {

// Doubles the heaviest components until the mixture holds `target` of them: the weight is
// halved, the two means move apart along the standard deviations, the variances are copied.
void SplitMixture(TrainerMixture& mix, int32_t target);

}  // namespace pelutiko
