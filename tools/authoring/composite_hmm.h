#pragma once
// One training utterance as one HMM: silence, the words' phones with an optional short pause
// between words, silence. Non-emitting entries and exits of the models are folded into the
// arcs between emitting states, each arc remembering which model transitions it passes.
#include <cstdint>
#include <vector>

#include "tools/authoring/hmm_training.h"

namespace pelutiko {

// A model transition that a composite arc passes through: (hmm, from, to) with states 1..5.
struct TransitionItem {
  int32_t hmm, from, to;
};

struct CompositeArc {
  int32_t from, to;  // composite states; to = -1 at the end of the utterance, from = -1 at its start
  double logProb;
  std::vector<TransitionItem> items;
};

struct Composite {
  std::vector<int32_t> distribution;  // per emitting state
  std::vector<bool> speech;           // state belongs to a phone model
  std::vector<CompositeArc> starts, arcs, ends;
};

Composite BuildComposite(const TrainerModelSet& models, const TrainingUtterance& utterance);

}  // namespace pelutiko
