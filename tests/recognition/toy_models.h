#pragma once

#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <vector>

#include "speech/features/feature_matrix.h"
#include "speech/models/acoustic_model.h"

namespace pelutiko {

// Hand-made model sets whose likelihoods can be worked out by hand: one-component Gaussians
// with unit variances, gconst 0 and weight 1, whose mean differs from 0 only in dimension 0.
// For a frame whose dimension 0 holds v (and zeros elsewhere) such a state scores
// -0.5 (v - mean)^2 exactly.

// (from, to, probability) entries; every other transition is log zero.
TransitionMatrix Transitions(std::initializer_list<std::tuple<int32_t, int32_t, double>> entries);
// 1->2; 2->2, 2->3; 3->3, 3->4; 4->4, 4->5, the loops and the steps 0.5 each.
TransitionMatrix LeftToRight();

StateDistribution UnitGaussian(float mean);
// Components given as (weight, mean in dimension 0).
StateDistribution Mixture(std::initializer_list<std::pair<float, float>> components);

struct ToyModels {
  AcousticModelSet set;
  int32_t AddState(const StateDistribution& state);
  int32_t AddTransition(const TransitionMatrix& matrix);
  // A model whose three emitting states are the given states.
  int32_t AddModel(int32_t state2, int32_t state3, int32_t state4, int32_t transition);
  // A model with three new unit Gaussians of the given means.
  int32_t AddModel(float mean2, float mean3, float mean4, const TransitionMatrix& matrix);
};

// 39 values, v in dimension 0.
std::vector<float> Frame(float v);
// One row per value.
FeatureMatrix Frames(std::initializer_list<float> values);

}  // namespace pelutiko
