#pragma once

#include <array>
#include <cstdint>

#include "common/result.h"
#include "speech/models/acoustic_model_writer.h"

namespace pelutiko {

// Smoothing of a trained model set after training, for speech the training voices do not cover:
// the trainer fits narrow Gaussians to its few voices, and a speaker it never heard falls
// between them. Each step works on the model file alone, so it applies to any trained set.
// Steps run in this order; the defaults leave the set as it is.
struct ModelSmoothingOptions {
  // Each state with more components is cut to this many (0: no cut) by merging, one pair at a
  // time, the two components whose merge loses the least likelihood (moment-matched, so the
  // merged Gaussian covers both).
  int32_t components = 0;
  // Every component weight is raised to at least this before the state's weights are scaled
  // back to a sum of 1. Must stay under 1 / (components of the state).
  double weightFloor = 0.0;
  // Every variance is multiplied by this (> 0).
  double varianceScale = 1.0;
  // Every variance is raised to at least this fraction of the set's pooled variance in its
  // dimension (PooledVariance), after the scaling.
  double varianceFloor = 0.0;
};

// The variance per dimension of all the set's states taken together, each state (a mixture)
// weighing the same: what a frame drawn from a state picked at random varies by. The model file
// carries no training occupancies, so this stands in for the training data's global variance.
std::array<double, kModelDimension> PooledVariance(const AcousticModelFile& file);

// Applies `options` to every state of `file`. A component whose variances change gets its gconst
// computed again as the trainer computes it (39 ln 2 pi + the sum of ln variance, in double,
// stored as float); untouched components keep their bytes. Fails, leaving `file` unchanged, on
// options out of range or a state whose vectors disagree in size.
Status SmoothModelFile(AcousticModelFile& file, const ModelSmoothingOptions& options);

}  // namespace pelutiko
