#pragma once

#include <cstdint>
#include <vector>

#include "speech/models/acoustic_model.h"

namespace pelutiko {

// The likelihoods of one search's current frame: each state distribution's value, computed
// at its first request and then cached until the next frame, and the statistics of the
// values computed (best, total, count). A search owns its scorer; the model set is only read,
// so searches with scorers of their own may share one model set across threads.
class FrameScorer {
 public:
  FrameScorer() = default;
  explicit FrameScorer(const AcousticModelSet* models) { Bind(models); }

  // Scores against `models` (not owned; must outlive the scoring) from a fresh frame on.
  void Bind(const AcousticModelSet* models);

  // Forgets the cached values and the statistics: the next request starts a new frame.
  void ResetFrame();

  // Log-likelihood of state `state` (2..4) of model `modelId` for the current frame. A value
  // of exactly 0.0 counts as not cached. Every computed value also updates the statistics.
  double StateLogLikelihood(const float* frame, int32_t modelId, int32_t state);

  // The cached value of distribution `stateIndex` (an index into the set's states); 0 when
  // none is cached.
  double CachedScore(int32_t stateIndex) const { return cached_[static_cast<size_t>(stateIndex)]; }
  double FrameBest() const { return frameBest_; }
  double FrameTotal() const { return frameTotal_; }
  int32_t FrameEvaluations() const { return frameEvaluations_; }

  // Sets the frame's state as if it had been computed request by request (the batched
  // search computes its likelihoods elsewhere and hands the last frame's over).
  void SetCachedScore(int32_t stateIndex, double value) { cached_[static_cast<size_t>(stateIndex)] = value; }
  void SetFrameStatistics(double best, double total, int32_t evaluations);

 private:
  const AcousticModelSet* models_ = nullptr;
  std::vector<double> cached_;
  double frameBest_ = 0.0;
  double frameTotal_ = 0.0;
  int32_t frameEvaluations_ = 0;
};

}  // namespace pelutiko
