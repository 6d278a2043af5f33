/*
 * Computes state likelihoods on request and keeps them, with running statistics, for one frame.
 * Bind must supply a model set before the first request, and ResetFrame must come between frames,
 * or values of the old frame are returned.
 */
#include "speech/recognition/frame_scorer.h"

#include <algorithm>

#include "speech/recognition/mixture_likelihood.h"

namespace pelutiko {

void FrameScorer::Bind(const AcousticModelSet* models) {
  models_ = models;
  cached_.assign(models != nullptr ? models->states.size() : 0, 0.0);
  ResetFrame();
}

void FrameScorer::ResetFrame() {
  std::fill(cached_.begin(), cached_.end(), 0.0);
  // Starts at the floor so that a first value above kLogZero becomes the best.
  frameBest_ = kLogZero;
  frameTotal_ = 0.0;
  frameEvaluations_ = 0;
}

double FrameScorer::StateLogLikelihood(const float* frame, int32_t modelId, int32_t state) {
  const HmmDefinition& model = models_->models[static_cast<size_t>(modelId)];
  // States 2 to 4 are entries 0 to 2 of the model's state list.
  const int32_t index = model.stateIndex[static_cast<size_t>(state - 2)];
  double& cached = cached_[static_cast<size_t>(index)];
  if (cached != 0.0) return cached;
  const double acc = MixtureLogLikelihood(models_->states[static_cast<size_t>(index)], frame);
  cached = acc;
  frameEvaluations_ += 1;
  frameTotal_ += acc;
  if (acc > frameBest_) frameBest_ = acc;
  return acc;
}

void FrameScorer::SetFrameStatistics(double best, double total, int32_t evaluations) {
  frameBest_ = best;
  frameTotal_ = total;
  frameEvaluations_ = evaluations;
}

}  // namespace pelutiko
