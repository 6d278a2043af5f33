// The flat start: every model's distributions a single Gaussian of the corpus' global mean and
// variance, left-to-right transitions; and the variance floor from the same statistics.
#include <algorithm>

#include "tools/authoring/hmm_training.h"

namespace pelutiko {

namespace {

struct GlobalStatistics {
  std::array<double, kTrainDimension> mean{};
  std::array<double, kTrainDimension> variance{};
};

GlobalStatistics CorpusStatistics(const std::vector<TrainingUtterance>& corpus) {
  GlobalStatistics g;
  std::array<double, kTrainDimension> sum{}, squares{};
  double count = 0;
  for (const TrainingUtterance& u : corpus) {
    for (int32_t t = 0; t < u.features.rows; ++t) {
      const float* x = u.features.Row(t);
      for (int32_t d = 0; d < kTrainDimension; ++d) {
        sum[d] += x[d];
        squares[d] += static_cast<double>(x[d]) * x[d];
      }
      count += 1;
    }
  }
  for (int32_t d = 0; d < kTrainDimension; ++d) {
    g.mean[d] = count > 0 ? sum[d] / count : 0.0;
    g.variance[d] = count > 0 ? std::max(squares[d] / count - g.mean[d] * g.mean[d], 1e-6) : 1.0;
  }
  return g;
}

std::array<std::array<double, 5>, 5> LeftToRight(double stay) {
  std::array<std::array<double, 5>, 5> a{};
  a[0][1] = 1.0;
  for (int s = 1; s <= 3; ++s) {
    a[s][s] = stay;
    a[s][s + 1] = 1.0 - stay;
  }
  return a;
}

TrainerMixture SingleGaussian(const GlobalStatistics& g) {
  TrainerMixture mix;
  mix.weights = {1.0};
  mix.means.assign(g.mean.begin(), g.mean.end());
  mix.variances.assign(g.variance.begin(), g.variance.end());
  return mix;
}

}  // namespace

TrainerModelSet FlatStartModels(const std::vector<std::string>& phones,
                                const std::vector<TrainingUtterance>& corpus, const TrainingOptions&) {
  const GlobalStatistics g = CorpusStatistics(corpus);
  TrainerModelSet set;
  auto addModel = [&](const std::string& name, double stay) {
    TrainerHmm hmm;
    hmm.name = name;
    for (int s = 0; s < 3; ++s) {
      hmm.states[s] = static_cast<int32_t>(set.distributions.size());
      set.distributions.push_back(SingleGaussian(g));
    }
    hmm.transitions = LeftToRight(stay);
    set.hmms.push_back(hmm);
    return static_cast<int32_t>(set.hmms.size() - 1);
  };
  for (const std::string& phone : phones) addModel(phone, 0.6);
  set.silence = addModel("sil", 0.8);
  // The short pause: one state tied to the silence model's middle state, which a path may
  // skip altogether (entry straight to exit). It is the only model that can be crossed
  // without a frame, so the background loop (short pause and background model) stays finite.
  TrainerHmm sp;
  sp.name = "sp";
  const int32_t middle = set.hmms[set.silence].states[1];
  sp.states = {middle, middle, middle};
  sp.transitions[0][1] = 0.3;
  sp.transitions[0][4] = 0.7;
  sp.transitions[1][1] = 0.6;
  sp.transitions[1][4] = 0.4;
  set.hmms.push_back(sp);
  set.shortPause = static_cast<int32_t>(set.hmms.size() - 1);
  TrainerHmm bg;
  bg.name = "bghmm";
  const int32_t shared = static_cast<int32_t>(set.distributions.size());
  set.distributions.push_back(SingleGaussian(g));
  bg.states = {shared, shared, shared};
  bg.transitions = LeftToRight(0.6);
  set.hmms.push_back(bg);
  set.background = static_cast<int32_t>(set.hmms.size() - 1);
  return set;
}

std::array<double, kTrainDimension> VarianceFloor(const std::vector<TrainingUtterance>& corpus, double factor) {
  const GlobalStatistics g = CorpusStatistics(corpus);
  std::array<double, kTrainDimension> floor{};
  for (int32_t d = 0; d < kTrainDimension; ++d) floor[d] = factor * g.variance[d];
  return floor;
}

}  // namespace pelutiko
