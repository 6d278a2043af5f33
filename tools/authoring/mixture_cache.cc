/*
 * Evaluates diagonal-covariance Gaussian mixtures in the log domain. MakeCache folds the weight
 * and the variances into one constant and a set of inverse variances per component.
 * ComponentLogLikelihoods then needs only a weighted squared distance, taking the means from the
 * mixture itself. The cache must be rebuilt whenever weights or variances change.
 */
#include "tools/authoring/mixture_cache.h"

#include <cmath>

#include "tools/authoring/training_log_math.h"

namespace pelutiko {

MixtureCache MakeCache(const TrainerMixture& mix) {
  MixtureCache cache;
  const int32_t count = mix.Count();
  cache.logConst.resize(count);
  cache.invVar.resize(mix.variances.size());
  for (int32_t m = 0; m < count; ++m) {
    double sumLog = 0.0;
    for (int32_t d = 0; d < kTrainDimension; ++d) {
      const double v = mix.variances[m * kTrainDimension + d];
      sumLog += std::log(v);
      cache.invVar[m * kTrainDimension + d] = 1.0 / v;
    }
    cache.logConst[m] = ExactLog(mix.weights[m]) - 0.5 * (kTrainDimension * kLogTwoPi + sumLog);
  }
  return cache;
}

double ComponentLogLikelihoods(const TrainerMixture& mix, const MixtureCache& cache, const float* x,
                               double* out) {
  double total = kExactLogZero;
  for (int32_t m = 0; m < mix.Count(); ++m) {
    const double* mean = &mix.means[m * kTrainDimension];
    const double* inv = &cache.invVar[m * kTrainDimension];
    double dist = 0.0;
    for (int32_t d = 0; d < kTrainDimension; ++d) {
      const double t = x[d] - mean[d];
      dist += t * t * inv[d];
    }
    // A component at kExactLogZero keeps exactly that value whatever its distance, so a test with
    // == still finds it.
    out[m] = cache.logConst[m] == kExactLogZero ? kExactLogZero : cache.logConst[m] - 0.5 * dist;
    total = ExactLogSum(total, out[m]);
  }
  return total;
}

}  // namespace pelutiko
