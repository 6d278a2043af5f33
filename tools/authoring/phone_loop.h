#pragma once
// A free loop of all phone models and silence, for checking a training run without listening
// to it.
#include <string>
#include <vector>

#include "speech/features/feature_matrix.h"
#include "tools/authoring/hmm_training.h"

namespace pelutiko {

// Best phone sequence of an utterance through the loop (names of the models passed through,
// repeated silences merged), by a Viterbi search of its own over the training models.
std::vector<std::string> RecognizePhoneLoop(const TrainerModelSet& models, const FeatureMatrix& features);

}  // namespace pelutiko
