#include "tools/authoring/mixture_splitting.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelutiko {

namespace {

// Offset of each split mean from the original, in standard deviations per dimension. Over all
// 39 dimensions the two halves lie 2 x 0.08 x sqrt(39) = 1 standard deviation apart: far enough
// for re-estimation to pull them apart, near enough that the split itself costs less likelihood
// (about 0.02 per frame) than one re-estimation gains.
constexpr double kSplitOffset = 0.08;

}  // namespace

void SplitMixture(TrainerMixture& mix, int32_t target) {
  while (mix.Count() < target) {
    const int32_t m =
        static_cast<int32_t>(std::max_element(mix.weights.begin(), mix.weights.end()) - mix.weights.begin());
    mix.weights[m] *= 0.5;
    mix.weights.push_back(mix.weights[m]);
    std::vector<double> mean(mix.means.begin() + m * kTrainDimension,
                             mix.means.begin() + (m + 1) * kTrainDimension);
    std::vector<double> var(mix.variances.begin() + m * kTrainDimension,
                            mix.variances.begin() + (m + 1) * kTrainDimension);
    for (int32_t d = 0; d < kTrainDimension; ++d) {
      const double offset = kSplitOffset * std::sqrt(var[d]);
      mix.means[m * kTrainDimension + d] = mean[d] + offset;
      mean[d] -= offset;
    }
    mix.means.insert(mix.means.end(), mean.begin(), mean.end());
    mix.variances.insert(mix.variances.end(), var.begin(), var.end());
  }
}

}  // namespace pelutiko
