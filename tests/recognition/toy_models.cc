/*
 * Builds tiny model sets, and the frames to score against them, from a few numbers. Transitions
 * and Mixture make the parts; ToyModels stores them and returns their positions. A model holds
 * only those positions, so its states and matrix must be added first. Frame and Frames put their
 * values in dimension 0, the one dimension where the means differ.
 */
#include "tests/recognition/toy_models.h"

#include <cmath>

namespace pelutiko {

TransitionMatrix Transitions(std::initializer_list<std::tuple<int32_t, int32_t, double>> entries) {
  TransitionMatrix matrix;
  // Every cell needs log zero first, since the loop below writes only the listed transitions.
  for (auto& row : matrix.logProb) row.fill(kModelLogZero);
  for (const auto& [from, to, p] : entries)
    matrix.logProb[static_cast<size_t>(from - 1)][static_cast<size_t>(to - 1)] =
        static_cast<float>(std::log(p));
  return matrix;
}

TransitionMatrix LeftToRight() {
  return Transitions(
      {{1, 2, 1.0}, {2, 2, 0.5}, {2, 3, 0.5}, {3, 3, 0.5}, {3, 4, 0.5}, {4, 4, 0.5}, {4, 5, 0.5}});
}

StateDistribution Mixture(std::initializer_list<std::pair<float, float>> components) {
  StateDistribution state;
  for (const auto& [weight, mean] : components) {
    std::vector<float> m(kModelDimension, 0.0f);
    m[0] = mean;
    // Components lie end to end in one flat list, so component k starts at k * kModelDimension.
    state.means.insert(state.means.end(), m.begin(), m.end());
    state.variances.insert(state.variances.end(), kModelDimension, 1.0f);
    state.weights.push_back(weight);
    state.gconsts.push_back(0.0f);
    state.mixtureCount += 1;
  }
  return state;
}

StateDistribution UnitGaussian(float mean) { return Mixture({{1.0f, mean}}); }

int32_t ToyModels::AddState(const StateDistribution& state) {
  set.states.push_back(state);
  return static_cast<int32_t>(set.states.size() - 1);
}

int32_t ToyModels::AddTransition(const TransitionMatrix& matrix) {
  set.transitions.push_back(matrix);
  return static_cast<int32_t>(set.transitions.size() - 1);
}

// Nothing is copied from the states, so several models can share one by passing the same index.
int32_t ToyModels::AddModel(int32_t state2, int32_t state3, int32_t state4, int32_t transition) {
  HmmDefinition model;
  model.stateIndex = {state2, state3, state4};
  model.transitionIndex = transition;
  set.models.push_back(model);
  return static_cast<int32_t>(set.models.size() - 1);
}

// Each call appends three states and a matrix of its own, even when equal ones exist.
int32_t ToyModels::AddModel(float mean2, float mean3, float mean4, const TransitionMatrix& matrix) {
  const int32_t s2 = AddState(UnitGaussian(mean2));
  const int32_t s3 = AddState(UnitGaussian(mean3));
  const int32_t s4 = AddState(UnitGaussian(mean4));
  return AddModel(s2, s3, s4, AddTransition(matrix));
}

std::vector<float> Frame(float v) {
  std::vector<float> frame(kModelDimension, 0.0f);
  frame[0] = v;
  return frame;
}

FeatureMatrix Frames(std::initializer_list<float> values) {
  FeatureMatrix matrix;
  matrix.Create(static_cast<int32_t>(values.size()), kModelDimension);
  int32_t row = 0;
  for (float v : values) matrix.Row(row++)[0] = v;
  return matrix;
}

}  // namespace pelutiko
