#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "speech/features/feature_matrix.h"
#include "speech/models/acoustic_model_writer.h"

namespace pelutiko {

// Training of the phone models the engine scores with: five-state left-to-right HMMs with
// diagonal Gaussian mixtures over the engine's 39-value frames, plus silence, a skippable
// short pause tied to the silence model's middle state, and a background model of all
// speech. Flat start from the global statistics, then embedded Baum-Welch re-estimation
// with mixture splitting.
//
// The parts, one file each: the utterance's composite HMM (composite_hmm.h), forward-backward
// (forward_backward.h), the statistics and the update (training_accumulators.h), mixture
// splitting (mixture_splitting.h), the log arithmetic (training_log_math.h), the flat start
// (flat_start.cc), the model file (trainer_model_set.cc) and a phone loop for checking a run
// (phone_loop.h).

constexpr int32_t kTrainDimension = 39;

struct TrainerMixture {
  std::vector<double> weights;    // M
  std::vector<double> means;      // M * 39
  std::vector<double> variances;  // M * 39
  int32_t Count() const { return static_cast<int32_t>(weights.size()); }
};

struct TrainerHmm {
  std::string name;                                    // without quotes: "AH", "sil", "sp", "bghmm"
  std::array<int32_t, 3> states{};                     // distributions of HMM states 2, 3, 4
  std::array<std::array<double, 5>, 5> transitions{};  // [from-1][to-1], linear
  // Models with the same group (>= 0) share one transition matrix: their counts are pooled in
  // re-estimation and the model file stores the matrix once. -1: the model's own.
  int32_t transitionGroup = -1;
};

struct TrainerModelSet {
  std::vector<TrainerMixture> distributions;
  std::vector<TrainerHmm> hmms;
  int32_t silence = -1;
  int32_t shortPause = -1;
  int32_t background = -1;
  int32_t Find(const std::string& name) const;
};

// One training utterance: its frames and the phone models of its words (each word a list
// of hmm indices), in order. Silence is put at both ends and an optional short pause
// between words.
struct TrainingUtterance {
  FeatureMatrix features;
  std::vector<std::vector<int32_t>> words;
};

struct TrainingOptions {
  int32_t mixtures = 4;            // final mixture count of the phone and silence states
  int32_t backgroundMixtures = 8;  // final mixture count of the background model
  int32_t flatIterations = 6;      // re-estimations with single Gaussians
  int32_t iterationsPerSplit = 3;  // re-estimations after each doubling of the mixtures
  double varianceFloor = 0.01;     // times the global variance
  int32_t threads = 2;
};

struct IterationReport {
  int32_t iteration = 0;
  int32_t mixtures = 0;
  double logLikelihoodPerFrame = 0.0;
  int64_t frames = 0;
  int32_t failedUtterances = 0;  // utterances whose phone sequence could not fit their frames
};

// The initial set: one model per phone name (in the given order), then "sil", "sp" and
// "bghmm", every distribution a single Gaussian of the corpus' global mean and variance.
TrainerModelSet FlatStartModels(const std::vector<std::string>& phones,
                                const std::vector<TrainingUtterance>& corpus, const TrainingOptions& options);

// Trains `models` in place. `progress` is called after every iteration. The result depends on
// the corpus and the options only (training makes no random choices), never on the thread
// count: utterances are
// split into a fixed number of blocks whose statistics are summed in block order.
void TrainModels(TrainerModelSet& models, const std::vector<TrainingUtterance>& corpus,
                 const TrainingOptions& options, const std::function<void(const IterationReport&)>& progress);

// Occupancy-weighted statistics of one distribution's frames over a corpus (its components
// summed), from one Baum-Welch pass without updating.
struct StateStatistics {
  double occupancy = 0.0;
  std::array<double, kTrainDimension> sum{};
  std::array<double, kTrainDimension> squares{};
};
std::vector<StateStatistics> CorpusStateStatistics(const TrainerModelSet& models,
                                                   const std::vector<TrainingUtterance>& corpus, int32_t threads);

// The per-dimension variance floor of a corpus: `factor` times its global variance.
std::array<double, kTrainDimension> VarianceFloor(const std::vector<TrainingUtterance>& corpus, double factor);

// A failure naming the first model whose parameters are not all finite numbers.
Status CheckFinite(const TrainerModelSet& models);

// One Baum-Welch pass without updating: the average log-likelihood per frame of the corpus.
IterationReport ScoreCorpus(const TrainerModelSet& models, const std::vector<TrainingUtterance>& corpus,
                            int32_t threads);

// The model file of a trained set (named layout, probabilities linear, gconsts computed).
AcousticModelFile ToModelFile(const TrainerModelSet& models);

}  // namespace pelutiko
