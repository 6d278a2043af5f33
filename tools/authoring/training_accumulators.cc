/*
 * Turns occupancy-weighted sums into new model parameters. AddFrame collects the zeroth, first and
 * second moments of a component, and UpdateModels divides them into weights, means and variances
 * before it normalises the transition counts. The accumulators must have been sized from the same
 * model set, since both are walked by the same indices.
 */
#include "tools/authoring/training_accumulators.h"

#include <algorithm>
#include <map>

namespace pelutiko {

namespace {

constexpr double kTransitionFloor = 1e-4;
constexpr double kWeightFloor = 1e-4;
constexpr double kMinComponentOccupancy = 2.0;  // frames a component needs to be re-estimated

}  // namespace

void AddFrame(MixtureAccumulator& acc, int32_t component, double weight, const float* x) {
  acc.occupancy[component] += weight;
  double* sum = &acc.sum[component * kTrainDimension];
  double* squares = &acc.squares[component * kTrainDimension];
  for (int32_t d = 0; d < kTrainDimension; ++d) {
    sum[d] += weight * x[d];
    squares[d] += weight * x[d] * x[d];
  }
}

void UpdateModels(TrainerModelSet& models, const Accumulators& acc,
            const std::array<double, kTrainDimension>& floor) {
  for (size_t d = 0; d < models.distributions.size(); ++d) {
    TrainerMixture& mix = models.distributions[d];
    const MixtureAccumulator& a = acc.mixtures[d];
    double total = 0.0;
    for (double o : a.occupancy) total += o;
    // A distribution that saw no frames keeps all its parameters, which also avoids dividing by
    // zero.
    if (total <= 0.0) continue;
    for (int32_t m = 0; m < mix.Count(); ++m) {
      const double occ = a.occupancy[m];
      mix.weights[m] = std::max(occ / total, kWeightFloor);
      // Only the means and variances are held back here; the weight is already updated. With
      // occupancies 98.5 and 1.5 the weights become 0.985 and 0.015, but the second component
      // keeps its old Gaussian.
      if (occ < (mix.Count() > 1 ? kMinComponentOccupancy : 1e-6)) continue;
      for (int32_t k = 0; k < kTrainDimension; ++k) {
        const double mean = a.sum[m * kTrainDimension + k] / occ;
        const double var = a.squares[m * kTrainDimension + k] / occ - mean * mean;
        mix.means[m * kTrainDimension + k] = mean;
        mix.variances[m * kTrainDimension + k] = std::max(var, floor[k]);
      }
    }
    double sum = 0.0;
    for (double w : mix.weights) sum += w;
    // Flooring can push the sum above 1, so the weights are scaled back.
    for (double& w : mix.weights) w /= sum;
  }
  // Counts of a transition group pooled: every member gets the same matrix.
  std::map<int32_t, std::array<std::array<double, 5>, 5>> groupCounts;
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    const int32_t group = models.hmms[h].transitionGroup;
    if (group < 0) continue;
    auto& pooled = groupCounts[group];
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) pooled[r][c] += acc.transitions[h][r][c];
    }
  }
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    if (static_cast<int32_t>(h) == models.background) continue;
    auto& a = models.hmms[h].transitions;
    const int32_t group = models.hmms[h].transitionGroup;
    const auto& count = group < 0 ? acc.transitions[h] : groupCounts[group];
    // Row 4 is the exit state and has no outgoing transitions to estimate.
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      for (int c = 0; c < 5; ++c) sum += count[r][c];
      if (sum <= 0.0) continue;
      double norm = 0.0;
      for (int c = 0; c < 5; ++c) {
        // A transition at zero stays at zero, which preserves the model's topology, while an
        // allowed one without counts is held at the floor so that it can recover in a later pass.
        if (a[r][c] > 0.0) a[r][c] = std::max(count[r][c] / sum, kTransitionFloor);
        norm += a[r][c];
      }
      for (int c = 0; c < 5; ++c) a[r][c] /= norm;
    }
  }
}

}  // namespace pelutiko
