#pragma once

#include <cstdint>

#include "speech/models/acoustic_model.h"

namespace pelutiko {

// Scores are natural logarithms in double precision. kLogZero stands for the logarithm of
// zero; log sums below kLogZeroThreshold collapse to it.
constexpr double kLogZero = -1e10;
constexpr double kLogZeroThreshold = -5e9;

// log(exp(x) + exp(y)), with terms more than ln(1e10) apart ignored and sums below
// kLogZeroThreshold taken as kLogZero.
double LogAdd(double x, double y);

// Entry (from, to) of the model's transition matrix (both 1..5): a natural logarithm, or
// kLogZero for a transition that does not exist.
float TransitionLogProb(const AcousticModelSet& models, int32_t modelId, int32_t from, int32_t to);

// Mixture log-likelihood of one 39-value frame, with no cache and no statistics. Components
// whose weight is below 1e-5 or whose log weight is -11.5 or less are skipped; with every
// component skipped the result is kLogZero. The rounding points (single precision after
// each dimension of the Gaussian, double precision for the log sum) are part of the result.
double MixtureLogLikelihood(const StateDistribution& distribution, const float* frame);

}  // namespace pelutiko
