#pragma once
// Forward-backward over the training corpus: the Baum-Welch statistics of the current models.
#include <cstdint>
#include <vector>

#include "tools/authoring/hmm_training.h"
#include "tools/authoring/mixture_cache.h"
#include "tools/authoring/training_accumulators.h"

namespace pelutiko {

// Forward-backward over one utterance, adding its statistics to `acc`; an utterance whose
// phones cannot fit its frames adds nothing but a failure.
void AccumulateUtterance(const TrainerModelSet& models, const std::vector<MixtureCache>& caches,
                         const TrainingUtterance& utterance, Accumulators& acc);

// Statistics of the whole corpus: fixed blocks of utterances, summed in block order, so that
// the result does not depend on `threads`.
Accumulators AccumulateCorpus(const TrainerModelSet& models, const std::vector<TrainingUtterance>& corpus,
                              int32_t threads);

}  // namespace pelutiko
