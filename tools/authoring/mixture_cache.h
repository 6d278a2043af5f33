#pragma once
// A training mixture's per-frame log-likelihoods, with the parts that do not depend on the
// frame worked out once per re-estimation.
#include <cstdint>
#include <vector>

#include "tools/authoring/hmm_training.h"

namespace pelutiko {

struct MixtureCache {
  std::vector<double> logConst;  // per component: log w - 0.5 (39 ln 2pi + sum ln var)
  std::vector<double> invVar;    // M * 39
};

MixtureCache MakeCache(const TrainerMixture& mix);

// Writes each component's log-likelihood of the 39-value frame `x` (log weight included) to
// out[0, M) and returns their log sum.
double ComponentLogLikelihoods(const TrainerMixture& mix, const MixtureCache& cache, const float* x,
                               double* out);

}  // namespace pelutiko
