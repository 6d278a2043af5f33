// The training schedule: re-estimation passes with single Gaussians, then mixture splitting
// with re-estimation after each doubling; and the corpus-wide passes that only measure.
#include "tools/authoring/hmm_training.h"

#include <algorithm>

#include "tools/authoring/forward_backward.h"
#include "tools/authoring/mixture_splitting.h"

namespace pelutiko {

// Adds up the components of each mixture, whose sums lie one after another in runs of
// kTrainDimension values. A distribution that no frame reached keeps zero occupancy, so check
// before dividing by it.
std::vector<StateStatistics> CorpusStateStatistics(const TrainerModelSet& models,
                                                   const std::vector<TrainingUtterance>& corpus, int32_t threads) {
  const Accumulators acc = AccumulateCorpus(models, corpus, threads);
  std::vector<StateStatistics> stats(models.distributions.size());
  for (size_t d = 0; d < stats.size(); ++d) {
    const MixtureAccumulator& a = acc.mixtures[d];
    for (size_t m = 0; m < a.occupancy.size(); ++m) {
      stats[d].occupancy += a.occupancy[m];
      for (int32_t k = 0; k < kTrainDimension; ++k) {
        stats[d].sum[k] += a.sum[m * kTrainDimension + k];
        stats[d].squares[k] += a.squares[m * kTrainDimension + k];
      }
    }
  }
  return stats;
}

// Failed utterances add no frames, so the average covers only those that fit; it is 0.0 when none
// did.
IterationReport ScoreCorpus(const TrainerModelSet& models, const std::vector<TrainingUtterance>& corpus,
                            int32_t threads) {
  const Accumulators acc = AccumulateCorpus(models, corpus, threads);
  IterationReport report;
  report.frames = acc.frames;
  report.failedUtterances = acc.failed;
  report.logLikelihoodPerFrame = acc.frames > 0 ? acc.logLikelihood / static_cast<double>(acc.frames) : 0.0;
  return report;
}

void TrainModels(TrainerModelSet& models, const std::vector<TrainingUtterance>& corpus,
                 const TrainingOptions& options,
                 const std::function<void(const IterationReport&)>& progress) {
  // Taken once from the corpus, so the same floor holds for every update.
  const std::array<double, kTrainDimension> floor = VarianceFloor(corpus, options.varianceFloor);
  const int32_t background = models.hmms[models.background].states[0];
  int32_t iteration = 0;
  int32_t mixtures = 1;
  auto reestimate = [&](int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const Accumulators acc = AccumulateCorpus(models, corpus, options.threads);
      IterationReport report;
      report.iteration = ++iteration;
      report.mixtures = mixtures;
      report.frames = acc.frames;
      report.failedUtterances = acc.failed;
      report.logLikelihoodPerFrame =
          acc.frames > 0 ? acc.logLikelihood / static_cast<double>(acc.frames) : 0.0;
      // The report describes the models before the update that follows, so the effect of the very
      // last update is not reported.
      if (progress) progress(report);
      UpdateModels(models, acc, floor);
    }
  };
  reestimate(options.flatIterations);
  // The background model doubles alongside the phones, so that both reach their counts at
  // the last stage and no stage re-estimates for the background model alone.
  const int32_t ratio = std::max(1, (options.backgroundMixtures + options.mixtures - 1) / options.mixtures);
  int32_t backgroundCount = 1;
  // With the defaults of 4 and 8 mixtures the ratio is 2: the phones go 1, 2, 4 and the background
  // 1, 4, 8. The third round finds both targets unchanged and stops, after 6 + 2 * 3 = 12
  // iterations.
  while (true) {
    const int32_t phoneTarget = std::min(mixtures * 2, options.mixtures);
    const int32_t backgroundTarget = std::min(options.backgroundMixtures, phoneTarget * ratio);
    if (phoneTarget == mixtures && backgroundTarget == backgroundCount) break;
    // Goes over distributions, not model states, so one shared by several states, such as the
    // silence middle state, is split only once.
    for (size_t d = 0; d < models.distributions.size(); ++d) {
      SplitMixture(models.distributions[d],
                   static_cast<int32_t>(d) == background ? backgroundTarget : phoneTarget);
    }
    // Must be set before re-estimating, because the reports read this variable.
    mixtures = phoneTarget;
    backgroundCount = backgroundTarget;
    reestimate(options.iterationsPerSplit);
  }
}

}  // namespace pelutiko
