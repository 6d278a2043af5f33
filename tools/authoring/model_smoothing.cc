/*
 * Reshapes a finished model set by merging mixture components, flooring weights and widening
 * variances. SmoothModelFile checks the options and every state first, measures the pooled
 * variance, then edits a copy of the states and moves it back at the end. Merging rebuilds a
 * state's four vectors together, and the variance step that follows recomputes a gconst only where
 * a stored variance changed.
 */
#include "tools/authoring/model_smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/authoring/training_log_math.h"

namespace pelutiko {

namespace {

constexpr size_t kD = kModelDimension;

double LogDeterminant(const float* variances) {
  double sum = 0.0;
  for (size_t d = 0; d < kD; ++d) sum += std::log(static_cast<double>(variances[d]));
  return sum;
}

float Gconst(const float* variances) {
  return static_cast<float>(static_cast<double>(kD) * kLogTwoPi + LogDeterminant(variances));
}

// Component m of a state, in double for the merging arithmetic.
struct Component {
  double weight = 0.0;
  std::array<double, kD> mean{};
  std::array<double, kD> variance{};
  double logDeterminant = 0.0;
};

// Matches the first two moments of the weighted pair. In one dimension, equal weights with means 0
// and 2 and variances 1 give mean 1, second moment 0.5 * 1 + 0.5 * 5 = 3 and variance 3 - 1 = 2.
// Two zero weights count as equal, which avoids 0 / 0.
Component Merge(const Component& a, const Component& b) {
  Component c;
  c.weight = a.weight + b.weight;
  const double wa = c.weight > 0.0 ? a.weight / c.weight : 0.5;
  const double wb = 1.0 - wa;
  for (size_t d = 0; d < kD; ++d) {
    const double mean = wa * a.mean[d] + wb * b.mean[d];
    const double second =
        wa * (a.variance[d] + a.mean[d] * a.mean[d]) + wb * (b.variance[d] + b.mean[d] * b.mean[d]);
    c.mean[d] = mean;
    // Mathematically the merged variance is never below the smaller of the two, so the bound only
    // catches rounding and keeps the logarithm finite for positive inputs.
    c.variance[d] = std::max(second - mean * mean, std::min(a.variance[d], b.variance[d]));
    c.logDeterminant += std::log(c.variance[d]);
  }
  return c;
}

// The training likelihood the merge loses, in units of the state's occupancy (half of it; the
// factor does not change which pair is cheapest).
double MergeCost(const Component& a, const Component& b) {
  const Component c = Merge(a, b);
  // Moment matching makes the distance terms cancel, leaving the log determinants. Two components
  // of weight 0.5 and variance 1 that merge to variance 2 cost 1 * ln 2 = 0.69 in that dimension.
  return c.weight * c.logDeterminant - a.weight * a.logDeterminant - b.weight * b.logDeterminant;
}

void MergeDown(ModelFileState& state, size_t target) {
  const size_t m = state.weights.size();
  std::vector<Component> parts(m);
  for (size_t k = 0; k < m; ++k) {
    parts[k].weight = state.weights[k];
    for (size_t d = 0; d < kD; ++d) {
      parts[k].mean[d] = state.means[k * kD + d];
      parts[k].variance[d] = state.variances[k * kD + d];
    }
    parts[k].logDeterminant = LogDeterminant(&state.variances[k * kD]);
  }
  // Greedy: all pairs are priced again after each merge. The target must be at least 1, so that
  // two parts exist whenever the loop runs. Since bestJ > bestI, the erase does not move the
  // merged part.
  while (parts.size() > target) {
    size_t bestI = 0, bestJ = 1;
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < parts.size(); ++i) {
      for (size_t j = i + 1; j < parts.size(); ++j) {
        const double cost = MergeCost(parts[i], parts[j]);
        if (cost < best) best = cost, bestI = i, bestJ = j;
      }
    }
    parts[bestI] = Merge(parts[bestI], parts[bestJ]);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(bestJ));
  }
  state.weights.clear();
  state.means.clear();
  state.variances.clear();
  state.gconsts.clear();
  for (const Component& c : parts) {
    state.weights.push_back(static_cast<float>(c.weight));
    for (size_t d = 0; d < kD; ++d) {
      state.means.push_back(static_cast<float>(c.mean[d]));
      state.variances.push_back(static_cast<float>(c.variance[d]));
    }
    // Computed from the floats just stored, not from the doubles, so the constant agrees with the
    // variances in the file.
    state.gconsts.push_back(Gconst(&state.variances[state.variances.size() - kD]));
  }
}

// Scaling back can leave a raised weight slightly under the floor: 0.9, 0.1, 0 with floor 0.1 sum
// to 1.1 and become about 0.818, 0.091, 0.091. A floor above 0 keeps the sum positive. Gconsts are
// unaffected, as they hold no weight.
void FloorWeights(ModelFileState& state, double floor) {
  double sum = 0.0;
  for (float& w : state.weights) {
    w = static_cast<float>(std::max(static_cast<double>(w), floor));
    sum += w;
  }
  for (float& w : state.weights) w = static_cast<float>(w / sum);
}

}  // namespace

std::array<double, kModelDimension> PooledVariance(const AcousticModelFile& file) {
  std::array<double, kD> mean{}, second{};
  size_t states = 0;
  for (const ModelFileState& state : file.states) {
    double total = 0.0;
    for (float w : state.weights) total += w;
    // The negated comparison also skips a NaN total. Skipped states do not count in the average,
    // and if none remain the result is all zeros.
    if (!(total > 0.0) || state.means.size() != state.weights.size() * kD ||
        state.variances.size() != state.means.size())
      continue;
    for (size_t k = 0; k < state.weights.size(); ++k) {
      const double w = state.weights[k] / total;
      for (size_t d = 0; d < kD; ++d) {
        const double mu = state.means[k * kD + d];
        mean[d] += w * mu;
        second[d] += w * (state.variances[k * kD + d] + mu * mu);
      }
    }
    ++states;
  }
  std::array<double, kD> variance{};
  if (states == 0) return variance;
  for (size_t d = 0; d < kD; ++d) {
    const double mu = mean[d] / static_cast<double>(states);
    variance[d] = std::max(second[d] / static_cast<double>(states) - mu * mu, 0.0);
  }
  return variance;
}

Status SmoothModelFile(AcousticModelFile& file, const ModelSmoothingOptions& options) {
  if (options.components < 0) return Fail("the number of components must not be negative");
  if (!(options.varianceScale > 0.0) || !std::isfinite(options.varianceScale))
    return Fail("the variance scale must be a positive number");
  if (!(options.varianceFloor >= 0.0) || !std::isfinite(options.varianceFloor))
    return Fail("the variance floor must be a number of at least 0");
  if (!(options.weightFloor >= 0.0) || !std::isfinite(options.weightFloor))
    return Fail("the weight floor must be a number of at least 0");
  for (size_t s = 0; s < file.states.size(); ++s) {
    const ModelFileState& state = file.states[s];
    const size_t m = state.weights.size();
    if (m == 0 || state.gconsts.size() != m || state.means.size() != m * kD ||
        state.variances.size() != m * kD)
      return Fail("state " + std::to_string(s) + " has vectors that disagree in size");
    // The limit applies to the count after merging: 8 components cut to 4 accept a floor of 0.2,
    // because 4 * 0.2 = 0.8.
    const size_t kept = options.components > 0 ? std::min(m, static_cast<size_t>(options.components)) : m;
    if (options.weightFloor * static_cast<double>(kept) >= 1.0)
      return Fail("the weight floor must stay under 1 / " + std::to_string(kept) + " (state " +
                  std::to_string(s) + ")");
  }

  // Measured before any state is edited, so the floor is the same for all states whatever their
  // order.
  const std::array<double, kD> pooled = PooledVariance(file);
  std::vector<ModelFileState> states = file.states;
  for (ModelFileState& state : states) {
    if (options.components > 0 && state.weights.size() > static_cast<size_t>(options.components))
      MergeDown(state, static_cast<size_t>(options.components));
    if (options.weightFloor > 0.0) FloorWeights(state, options.weightFloor);
    for (size_t k = 0; k < state.weights.size(); ++k) {
      float* variances = &state.variances[k * kD];
      bool changed = false;
      for (size_t d = 0; d < kD; ++d) {
        const double scaled =
            std::max(variances[d] * options.varianceScale, options.varianceFloor * pooled[d]);
        const float stored = static_cast<float>(scaled);
        // Compared as floats, the form in which they are stored, so a result that rounds to the
        // old value leaves the gconst alone.
        if (stored != variances[d]) variances[d] = stored, changed = true;
      }
      if (changed) state.gconsts[k] = Gconst(variances);
    }
  }
  file.states = std::move(states);
  return {};
}

}  // namespace pelutiko
