#pragma once
// The statistics of one Baum-Welch pass (occupancy-weighted sums per mixture component,
// transition counts per model) and the re-estimation that turns them into new parameters.
#include <array>
#include <cstdint>
#include <vector>

#include "tools/authoring/hmm_training.h"

namespace pelutiko {

struct MixtureAccumulator {
  std::vector<double> occupancy;  // M
  std::vector<double> sum;        // M * 39
  std::vector<double> squares;    // M * 39
};

struct Accumulators {
  std::vector<MixtureAccumulator> mixtures;
  std::vector<std::array<std::array<double, 5>, 5>> transitions;
  double logLikelihood = 0.0;
  int64_t frames = 0;
  int32_t failed = 0;

  explicit Accumulators(const TrainerModelSet& models) {
    mixtures.resize(models.distributions.size());
    for (size_t d = 0; d < models.distributions.size(); ++d) {
      const size_t m = models.distributions[d].weights.size();
      mixtures[d].occupancy.assign(m, 0.0);
      mixtures[d].sum.assign(m * kTrainDimension, 0.0);
      mixtures[d].squares.assign(m * kTrainDimension, 0.0);
    }
    transitions.assign(models.hmms.size(), {});
  }

  void Add(const Accumulators& other) {
    for (size_t d = 0; d < mixtures.size(); ++d) {
      for (size_t i = 0; i < mixtures[d].occupancy.size(); ++i)
        mixtures[d].occupancy[i] += other.mixtures[d].occupancy[i];
      for (size_t i = 0; i < mixtures[d].sum.size(); ++i) {
        mixtures[d].sum[i] += other.mixtures[d].sum[i];
        mixtures[d].squares[i] += other.mixtures[d].squares[i];
      }
    }
    for (size_t h = 0; h < transitions.size(); ++h) {
      for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) transitions[h][r][c] += other.transitions[h][r][c];
      }
    }
    logLikelihood += other.logLikelihood;
    frames += other.frames;
    failed += other.failed;
  }
};

// Adds frame `x` with `weight` to one component's statistics.
void AddFrame(MixtureAccumulator& acc, int32_t component, double weight, const float* x);

// New weights, means and variances (at least `floor`) of every distribution with frames, and
// new transition probabilities of every model but the background model; a transition group's
// counts are pooled, so its members get one matrix. Components with too few frames keep their
// means and variances.
void UpdateModels(TrainerModelSet& models, const Accumulators& acc,
                  const std::array<double, kTrainDimension>& floor);

}  // namespace pelutiko
