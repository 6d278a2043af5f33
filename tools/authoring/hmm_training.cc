#include "tools/authoring/hmm_training.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <thread>

namespace pelutiko {

namespace {

constexpr double kLogZero = -std::numeric_limits<double>::infinity();
constexpr int32_t kBlockCount = 64;  // fixed split of the corpus, whatever the thread count
constexpr double kTransitionFloor = 1e-4;
constexpr double kWeightFloor = 1e-4;
constexpr double kMinComponentOccupancy = 2.0;  // frames a component needs to be re-estimated
// Offset of each split mean from the original, in standard deviations per dimension. Over all
// 39 dimensions the two halves lie 2 x 0.08 x sqrt(39) = 1 standard deviation apart: far enough
// for re-estimation to pull them apart, near enough that the split itself costs less likelihood
// (about 0.02 per frame) than one re-estimation gains.
constexpr double kSplitOffset = 0.08;
const double kLog2Pi = std::log(2.0 * std::numbers::pi);

double LogSum(double a, double b) {
  if (a == kLogZero) return b;
  if (b == kLogZero) return a;
  if (a < b) std::swap(a, b);
  return a + std::log1p(std::exp(b - a));
}

double SafeLog(double p) { return p > 0.0 ? std::log(p) : kLogZero; }

// Log-likelihoods of one mixture's components for a frame (log weight included), and their sum.
struct MixtureCache {
  std::vector<double> logConst;  // per component: log w - 0.5 (39 ln 2pi + sum ln var)
  std::vector<double> invVar;    // M * 39
};

MixtureCache MakeCache(const TrainerMixture& mix) {
  MixtureCache cache;
  const int32_t count = mix.Count();
  cache.logConst.resize(count);
  cache.invVar.resize(mix.variances.size());
  for (int32_t m = 0; m < count; ++m) {
    double sumLog = 0.0;
    for (int32_t d = 0; d < kTrainDimension; ++d) {
      const double v = mix.variances[m * kTrainDimension + d];
      sumLog += std::log(v);
      cache.invVar[m * kTrainDimension + d] = 1.0 / v;
    }
    cache.logConst[m] = SafeLog(mix.weights[m]) - 0.5 * (kTrainDimension * kLog2Pi + sumLog);
  }
  return cache;
}

double ComponentLogLikelihoods(const TrainerMixture& mix, const MixtureCache& cache, const float* x,
                               double* out) {
  double total = kLogZero;
  for (int32_t m = 0; m < mix.Count(); ++m) {
    const double* mean = &mix.means[m * kTrainDimension];
    const double* inv = &cache.invVar[m * kTrainDimension];
    double dist = 0.0;
    for (int32_t d = 0; d < kTrainDimension; ++d) {
      const double t = x[d] - mean[d];
      dist += t * t * inv[d];
    }
    out[m] = cache.logConst[m] == kLogZero ? kLogZero : cache.logConst[m] - 0.5 * dist;
    total = LogSum(total, out[m]);
  }
  return total;
}

// Model transitions that one composite arc passes through, (hmm, from, to) with states 1..5.
struct TransitionItem {
  int32_t hmm, from, to;
};

struct CompositeArc {
  int32_t from, to;  // composite states; to = -1 at the end of the utterance, from = -1 at its start
  double logProb;
  std::vector<TransitionItem> items;
};

// The utterance's HMM: silence, the words' phones with an optional short pause between
// words, silence.
struct Composite {
  std::vector<int32_t> distribution;  // per emitting state
  std::vector<bool> speech;           // state belongs to a phone model
  std::vector<CompositeArc> starts, arcs, ends;
};

Composite BuildComposite(const TrainerModelSet& models, const TrainingUtterance& utterance) {
  std::vector<int32_t> instances{models.silence};
  for (size_t w = 0; w < utterance.words.size(); ++w) {
    if (w > 0) instances.push_back(models.shortPause);
    instances.insert(instances.end(), utterance.words[w].begin(), utterance.words[w].end());
  }
  instances.push_back(models.silence);

  Composite c;
  const int32_t n = static_cast<int32_t>(instances.size());
  for (int32_t i = 0; i < n; ++i) {
    const TrainerHmm& hmm = models.hmms[instances[i]];
    for (int32_t s = 0; s < 3; ++s) {
      c.distribution.push_back(hmm.states[s]);
      c.speech.push_back(instances[i] != models.silence && instances[i] != models.shortPause);
    }
  }
  // Entries of instance i: where a path goes when it enters instance i (through tee models).
  std::vector<std::vector<CompositeArc>> entries(n + 1);
  entries[n].push_back({-1, -1, 0.0, {}});
  for (int32_t i = n - 1; i >= 0; --i) {
    const TrainerHmm& hmm = models.hmms[instances[i]];
    for (int32_t s = 2; s <= 4; ++s) {
      const double p = hmm.transitions[0][s - 1];
      if (p > 0.0) entries[i].push_back({-1, 3 * i + s - 2, std::log(p), {{instances[i], 1, s}}});
    }
    const double skip = hmm.transitions[0][4];
    if (skip > 0.0) {
      for (const CompositeArc& next : entries[i + 1]) {
        CompositeArc arc = next;
        arc.logProb += std::log(skip);
        arc.items.insert(arc.items.begin(), {instances[i], 1, 5});
        entries[i].push_back(std::move(arc));
      }
    }
  }
  for (const CompositeArc& entry : entries[0]) {
    if (entry.to >= 0) c.starts.push_back(entry);
  }
  for (int32_t i = 0; i < n; ++i) {
    const TrainerHmm& hmm = models.hmms[instances[i]];
    for (int32_t s = 2; s <= 4; ++s) {
      const int32_t from = 3 * i + s - 2;
      for (int32_t to = 2; to <= 4; ++to) {
        const double p = hmm.transitions[s - 1][to - 1];
        if (p > 0.0) c.arcs.push_back({from, 3 * i + to - 2, std::log(p), {{instances[i], s, to}}});
      }
      const double out = hmm.transitions[s - 1][4];
      if (out <= 0.0) continue;
      for (const CompositeArc& next : entries[i + 1]) {
        CompositeArc arc = next;
        arc.from = from;
        arc.logProb += std::log(out);
        arc.items.insert(arc.items.begin(), {instances[i], s, 5});
        (arc.to < 0 ? c.ends : c.arcs).push_back(std::move(arc));
      }
    }
  }
  return c;
}

struct MixtureAccumulator {
  std::vector<double> occupancy;  // M
  std::vector<double> sum;        // M * 39
  std::vector<double> squares;    // M * 39
};

struct Accumulators {
  std::vector<MixtureAccumulator> mixtures;
  std::vector<std::array<std::array<double, 5>, 5>> transitions;
  double logLikelihood = 0.0;
  int64_t frames = 0;
  int32_t failed = 0;

  explicit Accumulators(const TrainerModelSet& models) {
    mixtures.resize(models.distributions.size());
    for (size_t d = 0; d < models.distributions.size(); ++d) {
      const size_t m = models.distributions[d].weights.size();
      mixtures[d].occupancy.assign(m, 0.0);
      mixtures[d].sum.assign(m * kTrainDimension, 0.0);
      mixtures[d].squares.assign(m * kTrainDimension, 0.0);
    }
    transitions.assign(models.hmms.size(), {});
  }

  void Add(const Accumulators& other) {
    for (size_t d = 0; d < mixtures.size(); ++d) {
      for (size_t i = 0; i < mixtures[d].occupancy.size(); ++i)
        mixtures[d].occupancy[i] += other.mixtures[d].occupancy[i];
      for (size_t i = 0; i < mixtures[d].sum.size(); ++i) {
        mixtures[d].sum[i] += other.mixtures[d].sum[i];
        mixtures[d].squares[i] += other.mixtures[d].squares[i];
      }
    }
    for (size_t h = 0; h < transitions.size(); ++h) {
      for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) transitions[h][r][c] += other.transitions[h][r][c];
      }
    }
    logLikelihood += other.logLikelihood;
    frames += other.frames;
    failed += other.failed;
  }
};

void AddFrame(MixtureAccumulator& acc, int32_t component, double weight, const float* x) {
  acc.occupancy[component] += weight;
  double* sum = &acc.sum[component * kTrainDimension];
  double* squares = &acc.squares[component * kTrainDimension];
  for (int32_t d = 0; d < kTrainDimension; ++d) {
    sum[d] += weight * x[d];
    squares[d] += weight * x[d] * x[d];
  }
}

// Forward-backward over one utterance, adding its statistics to `acc`.
void AccumulateUtterance(const TrainerModelSet& models, const std::vector<MixtureCache>& caches,
                         const TrainingUtterance& utterance, Accumulators& acc) {
  const Composite c = BuildComposite(models, utterance);
  const int32_t frames = utterance.features.rows;
  const int32_t states = static_cast<int32_t>(c.distribution.size());
  if (frames <= 0) {
    ++acc.failed;
    return;
  }
  // Distinct distributions of the utterance, the background model's last.
  std::vector<int32_t> distinct = c.distribution;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const int32_t background = models.hmms[models.background].states[0];
  distinct.push_back(background);
  std::map<int32_t, int32_t> slot;
  for (size_t u = 0; u < distinct.size(); ++u) slot[distinct[u]] = static_cast<int32_t>(u);
  int32_t maxMix = 0;
  for (int32_t d : distinct) maxMix = std::max(maxMix, models.distributions[d].Count());
  const size_t U = distinct.size();
  std::vector<double> stateLL(static_cast<size_t>(frames) * U);
  std::vector<double> compLL(static_cast<size_t>(frames) * U * maxMix);
  for (int32_t t = 0; t < frames; ++t) {
    const float* x = utterance.features.Row(t);
    for (size_t u = 0; u < U; ++u) {
      stateLL[t * U + u] = ComponentLogLikelihoods(models.distributions[distinct[u]], caches[distinct[u]], x,
                                                   &compLL[(t * U + u) * maxMix]);
    }
  }
  std::vector<int32_t> stateSlot(states);
  for (int32_t j = 0; j < states; ++j) stateSlot[j] = slot[c.distribution[j]];
  // Scaled forward-backward in the linear domain: each frame's likelihoods are taken relative
  // to the frame's best (shift[t]) and the forward values are normalised per frame (scale[t]),
  // so that the recursions only multiply and add.
  std::vector<double> shift(frames), scale(frames);
  std::vector<double> B(static_cast<size_t>(frames) * states);
  for (int32_t t = 0; t < frames; ++t) {
    double best = kLogZero;
    for (int32_t j = 0; j < states; ++j) best = std::max(best, stateLL[t * U + stateSlot[j]]);
    shift[t] = best;
    for (int32_t j = 0; j < states; ++j)
      B[static_cast<size_t>(t) * states + j] = std::exp(stateLL[t * U + stateSlot[j]] - best);
  }
  std::vector<double> arcProb(c.arcs.size());
  for (size_t a = 0; a < c.arcs.size(); ++a) arcProb[a] = std::exp(c.arcs[a].logProb);

  std::vector<double> alpha(static_cast<size_t>(frames) * states, 0.0);
  std::vector<double> beta(static_cast<size_t>(frames) * states, 0.0);
  auto normalise = [&](int32_t t) {
    double* now = &alpha[static_cast<size_t>(t) * states];
    double sum = 0.0;
    for (int32_t j = 0; j < states; ++j) sum += now[j];
    scale[t] = sum;
    if (sum > 0.0) {
      for (int32_t j = 0; j < states; ++j) now[j] /= sum;
    }
    return sum > 0.0;
  };
  for (const CompositeArc& a : c.starts) alpha[a.to] += std::exp(a.logProb) * B[a.to];
  bool alive = normalise(0);
  for (int32_t t = 1; t < frames && alive; ++t) {
    double* now = &alpha[static_cast<size_t>(t) * states];
    const double* before = &alpha[static_cast<size_t>(t - 1) * states];
    for (size_t a = 0; a < c.arcs.size(); ++a) now[c.arcs[a].to] += before[c.arcs[a].from] * arcProb[a];
    const double* bt = &B[static_cast<size_t>(t) * states];
    for (int32_t j = 0; j < states; ++j) now[j] *= bt[j];
    alive = normalise(t);
  }
  const double* last = &alpha[static_cast<size_t>(frames - 1) * states];
  double end = 0.0;
  for (const CompositeArc& a : c.ends) end += last[a.from] * std::exp(a.logProb);
  if (!alive || !(end > 0.0)) {
    ++acc.failed;
    return;
  }
  double total = std::log(end);
  for (int32_t t = 0; t < frames; ++t) total += std::log(scale[t]) + shift[t];
  if (!std::isfinite(total)) {
    ++acc.failed;
    return;
  }
  // The backward values are normalised per frame by their own largest value (top[t]), not by
  // the forward scales, and are kept only for states the forward pass reaches: divided by the
  // forward scales, those of a state that matches the frames well but cannot be reached yet
  // grow past the double range. Posteriors are normalised per frame: the states of frame t
  // by posteriorSum[t], the arcs out of frame t by posteriorSum[t] * top[t], their sum.
  std::vector<double> top(frames);
  auto normaliseBeta = [&](int32_t t) {
    double* now = &beta[static_cast<size_t>(t) * states];
    const double* al = &alpha[static_cast<size_t>(t) * states];
    double largest = 0.0;
    for (int32_t j = 0; j < states; ++j) {
      if (!(al[j] > 0.0)) now[j] = 0.0;
      largest = std::max(largest, now[j]);
    }
    top[t] = largest;
    if (!(largest > 0.0) || !std::isfinite(largest)) return false;
    for (int32_t j = 0; j < states; ++j) now[j] /= largest;
    return true;
  };
  double* lastBeta = &beta[static_cast<size_t>(frames - 1) * states];
  for (const CompositeArc& a : c.ends) lastBeta[a.from] += std::exp(a.logProb);
  bool fits = normaliseBeta(frames - 1);
  std::vector<double> weighted(states);
  for (int32_t t = frames - 2; t >= 0 && fits; --t) {
    double* now = &beta[static_cast<size_t>(t) * states];
    const double* after = &beta[static_cast<size_t>(t + 1) * states];
    const double* bt = &B[static_cast<size_t>(t + 1) * states];
    for (int32_t j = 0; j < states; ++j) weighted[j] = bt[j] * after[j];
    for (size_t a = 0; a < c.arcs.size(); ++a) now[c.arcs[a].from] += arcProb[a] * weighted[c.arcs[a].to];
    fits = normaliseBeta(t);
  }
  std::vector<double> posteriorSum(frames);
  for (int32_t t = 0; t < frames && fits; ++t) {
    const double* al = &alpha[static_cast<size_t>(t) * states];
    const double* be = &beta[static_cast<size_t>(t) * states];
    double sum = 0.0;
    for (int32_t j = 0; j < states; ++j) sum += al[j] * be[j];
    posteriorSum[t] = sum;
    fits = sum > 0.0 && std::isfinite(sum) && sum * top[t] > 0.0;
  }
  if (!fits) {
    ++acc.failed;
    return;
  }

  acc.logLikelihood += total;
  acc.frames += frames;
  auto addItems = [&](const CompositeArc& a, double weight) {
    for (const TransitionItem& item : a.items)
      acc.transitions[item.hmm][item.from - 1][item.to - 1] += weight;
  };
  for (const CompositeArc& a : c.starts) {
    addItems(a, std::exp(a.logProb) * B[a.to] / scale[0] * beta[a.to] / posteriorSum[0]);
  }
  for (const CompositeArc& a : c.ends) addItems(a, last[a.from] * std::exp(a.logProb) / end);
  std::vector<double> slotOcc(U);
  for (int32_t t = 0; t < frames; ++t) {
    const double* al = &alpha[static_cast<size_t>(t) * states];
    const double* be = &beta[static_cast<size_t>(t) * states];
    if (t + 1 < frames) {
      const double* be1 = &beta[static_cast<size_t>(t + 1) * states];
      const double* bt = &B[static_cast<size_t>(t + 1) * states];
      const double norm = posteriorSum[t] * top[t];
      for (size_t a = 0; a < c.arcs.size(); ++a) {
        const CompositeArc& arc = c.arcs[a];
        const double xi = al[arc.from] * arcProb[a] * bt[arc.to] * be1[arc.to] / norm;
        if (xi > 0.0) addItems(arc, xi);
      }
    }
    std::fill(slotOcc.begin(), slotOcc.end(), 0.0);
    double speech = 0.0;
    for (int32_t j = 0; j < states; ++j) {
      const double g = al[j] * be[j] / posteriorSum[t];
      if (!(g > 0.0)) continue;
      slotOcc[stateSlot[j]] += g;
      if (c.speech[j]) speech += g;
    }
    slotOcc[U - 1] += speech;  // the background model learns every speech frame
    const float* x = utterance.features.Row(t);
    for (size_t u = 0; u < U; ++u) {
      const double g = slotOcc[u];
      if (g < 1e-8) continue;
      const TrainerMixture& mix = models.distributions[distinct[u]];
      const double* comps = &compLL[(t * U + u) * maxMix];
      for (int32_t m = 0; m < mix.Count(); ++m) {
        const double post = g * std::exp(comps[m] - stateLL[t * U + u]);
        if (post > 1e-10) AddFrame(acc.mixtures[distinct[u]], m, post, x);
      }
    }
  }
}

// Statistics of the whole corpus: fixed blocks of utterances, summed in block order.
Accumulators AccumulateCorpus(const TrainerModelSet& models, const std::vector<TrainingUtterance>& corpus,
                              int32_t threads) {
  std::vector<MixtureCache> caches;
  caches.reserve(models.distributions.size());
  for (const TrainerMixture& mix : models.distributions) caches.push_back(MakeCache(mix));
  const int32_t n = static_cast<int32_t>(corpus.size());
  const int32_t blocks = std::max(1, std::min(kBlockCount, n));
  std::vector<Accumulators> partial(blocks, Accumulators(models));
  std::atomic<int32_t> next{0};
  auto work = [&] {
    for (int32_t block = next++; block < blocks; block = next++) {
      const int32_t first = static_cast<int32_t>(static_cast<int64_t>(n) * block / blocks);
      const int32_t end = static_cast<int32_t>(static_cast<int64_t>(n) * (block + 1) / blocks);
      for (int32_t i = first; i < end; ++i) AccumulateUtterance(models, caches, corpus[i], partial[block]);
    }
  };
  std::vector<std::thread> pool;
  for (int32_t t = 1; t < std::max(1, threads); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  Accumulators total(models);
  for (const Accumulators& p : partial) total.Add(p);
  return total;
}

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

void Update(TrainerModelSet& models, const Accumulators& acc,
            const std::array<double, kTrainDimension>& floor) {
  for (size_t d = 0; d < models.distributions.size(); ++d) {
    TrainerMixture& mix = models.distributions[d];
    const MixtureAccumulator& a = acc.mixtures[d];
    double total = 0.0;
    for (double o : a.occupancy) total += o;
    if (total <= 0.0) continue;
    for (int32_t m = 0; m < mix.Count(); ++m) {
      const double occ = a.occupancy[m];
      mix.weights[m] = std::max(occ / total, kWeightFloor);
      if (occ < (mix.Count() > 1 ? kMinComponentOccupancy : 1e-6)) continue;
      for (int32_t k = 0; k < kTrainDimension; ++k) {
        const double mean = a.sum[m * kTrainDimension + k] / occ;
        const double var = a.squares[m * kTrainDimension + k] / occ - mean * mean;
        mix.means[m * kTrainDimension + k] = mean;
        mix.variances[m * kTrainDimension + k] = std::max(var, floor[k]);
      }
    }
    double sum = 0.0;
    for (double w : mix.weights) sum += w;
    for (double& w : mix.weights) w /= sum;
  }
  // Counts of a transition group pooled: every member gets the same matrix.
  std::map<int32_t, std::array<std::array<double, 5>, 5>> groupCounts;
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    const int32_t group = models.hmms[h].transitionGroup;
    if (group < 0) continue;
    auto& pooled = groupCounts[group];
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) pooled[r][c] += acc.transitions[h][r][c];
    }
  }
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    if (static_cast<int32_t>(h) == models.background) continue;
    auto& a = models.hmms[h].transitions;
    const int32_t group = models.hmms[h].transitionGroup;
    const auto& count = group < 0 ? acc.transitions[h] : groupCounts[group];
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      for (int c = 0; c < 5; ++c) sum += count[r][c];
      if (sum <= 0.0) continue;
      double norm = 0.0;
      for (int c = 0; c < 5; ++c) {
        if (a[r][c] > 0.0) a[r][c] = std::max(count[r][c] / sum, kTransitionFloor);
        norm += a[r][c];
      }
      for (int c = 0; c < 5; ++c) a[r][c] /= norm;
    }
  }
}

// Doubles the heaviest components until the mixture holds `target` of them.
void SplitMixture(TrainerMixture& mix, int32_t target) {
  while (mix.Count() < target) {
    const int32_t m =
        static_cast<int32_t>(std::max_element(mix.weights.begin(), mix.weights.end()) - mix.weights.begin());
    mix.weights[m] *= 0.5;
    mix.weights.push_back(mix.weights[m]);
    std::vector<double> mean(mix.means.begin() + m * kTrainDimension,
                             mix.means.begin() + (m + 1) * kTrainDimension);
    std::vector<double> var(mix.variances.begin() + m * kTrainDimension,
                            mix.variances.begin() + (m + 1) * kTrainDimension);
    for (int32_t d = 0; d < kTrainDimension; ++d) {
      const double offset = kSplitOffset * std::sqrt(var[d]);
      mix.means[m * kTrainDimension + d] = mean[d] + offset;
      mean[d] -= offset;
    }
    mix.means.insert(mix.means.end(), mean.begin(), mean.end());
    mix.variances.insert(mix.variances.end(), var.begin(), var.end());
  }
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

int32_t TrainerModelSet::Find(const std::string& name) const {
  for (size_t i = 0; i < hmms.size(); ++i) {
    if (hmms[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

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

Status CheckFinite(const TrainerModelSet& models) {
  auto finite = [](const auto& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  for (const TrainerHmm& hmm : models.hmms) {
    bool ok = true;
    for (const auto& row : hmm.transitions) ok = ok && finite(row);
    for (int32_t d : hmm.states) {
      const TrainerMixture& mix = models.distributions[d];
      ok = ok && finite(mix.weights) && finite(mix.means) && finite(mix.variances);
    }
    if (!ok) return Fail("the model \"" + hmm.name + "\" has parameters that are not finite numbers");
  }
  return {};
}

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

std::array<double, kTrainDimension> VarianceFloor(const std::vector<TrainingUtterance>& corpus, double factor) {
  const GlobalStatistics g = CorpusStatistics(corpus);
  std::array<double, kTrainDimension> floor{};
  for (int32_t d = 0; d < kTrainDimension; ++d) floor[d] = factor * g.variance[d];
  return floor;
}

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
      if (progress) progress(report);
      Update(models, acc, floor);
    }
  };
  reestimate(options.flatIterations);
  // The background model doubles alongside the phones, so that both reach their counts at
  // the last stage and no stage re-estimates for the background model alone.
  const int32_t ratio = std::max(1, (options.backgroundMixtures + options.mixtures - 1) / options.mixtures);
  int32_t backgroundCount = 1;
  while (true) {
    const int32_t phoneTarget = std::min(mixtures * 2, options.mixtures);
    const int32_t backgroundTarget = std::min(options.backgroundMixtures, phoneTarget * ratio);
    if (phoneTarget == mixtures && backgroundTarget == backgroundCount) break;
    for (size_t d = 0; d < models.distributions.size(); ++d) {
      SplitMixture(models.distributions[d],
                   static_cast<int32_t>(d) == background ? backgroundTarget : phoneTarget);
    }
    mixtures = phoneTarget;
    backgroundCount = backgroundTarget;
    reestimate(options.iterationsPerSplit);
  }
}

AcousticModelFile ToModelFile(const TrainerModelSet& models) {
  AcousticModelFile file;
  file.named = true;
  std::vector<int32_t> transitionOf(models.hmms.size());
  std::map<int32_t, int32_t> groupTransition;  // group -> the file's matrix
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    const int32_t group = models.hmms[h].transitionGroup;
    if (group >= 0) {
      const auto found = groupTransition.find(group);
      if (found != groupTransition.end()) {
        transitionOf[h] = found->second;
        continue;
      }
      groupTransition[group] = static_cast<int32_t>(file.transitions.size());
    }
    ModelFileTransition t;
    MakeModelName(models.hmms[h].name, t.label);
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c)
        t.probabilities[r * 5 + c] = static_cast<float>(models.hmms[h].transitions[r][c]);
    }
    transitionOf[h] = static_cast<int32_t>(file.transitions.size());
    file.transitions.push_back(t);
  }
  for (const TrainerMixture& mix : models.distributions) {
    ModelFileState state;
    for (int32_t m = 0; m < mix.Count(); ++m) {
      double sumLog = 0.0;
      for (int32_t d = 0; d < kTrainDimension; ++d) {
        const float var = static_cast<float>(mix.variances[m * kTrainDimension + d]);
        state.means.push_back(static_cast<float>(mix.means[m * kTrainDimension + d]));
        state.variances.push_back(var);
        sumLog += std::log(static_cast<double>(var));
      }
      state.weights.push_back(static_cast<float>(mix.weights[m]));
      state.gconsts.push_back(static_cast<float>(kTrainDimension * kLog2Pi + sumLog));
    }
    file.states.push_back(std::move(state));
  }
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    ModelFileModel model;
    MakeModelName("\"" + models.hmms[h].name + "\"", model.name);
    model.stateIndex = models.hmms[h].states;
    model.transitionIndex = transitionOf[h];
    file.models.push_back(model);
  }
  return file;
}

std::vector<std::string> RecognizePhoneLoop(const TrainerModelSet& models, const FeatureMatrix& features) {
  std::vector<int32_t> loop;
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    if (static_cast<int32_t>(h) != models.shortPause && static_cast<int32_t>(h) != models.background) {
      loop.push_back(static_cast<int32_t>(h));
    }
  }
  const int32_t states = static_cast<int32_t>(loop.size()) * 3;
  const int32_t frames = features.rows;
  if (frames <= 0) return {};
  std::vector<MixtureCache> caches;
  for (const TrainerMixture& mix : models.distributions) caches.push_back(MakeCache(mix));
  const double entryPenalty = -std::log(static_cast<double>(loop.size()));
  std::vector<double> score(states, kLogZero), next(states);
  std::vector<int32_t> back(static_cast<size_t>(frames) * states, -1);  // previous state; -1 at the start
  std::vector<double> comps(64);
  auto emit = [&](int32_t t, int32_t j) {
    const TrainerHmm& hmm = models.hmms[loop[j / 3]];
    const TrainerMixture& mix = models.distributions[hmm.states[j % 3]];
    comps.resize(std::max<size_t>(comps.size(), mix.weights.size()));
    return ComponentLogLikelihoods(mix, caches[hmm.states[j % 3]], features.Row(t), comps.data());
  };
  for (int32_t j = 0; j < states; ++j) {
    const double enter = SafeLog(models.hmms[loop[j / 3]].transitions[0][j % 3 + 1]);
    if (enter != kLogZero) score[j] = entryPenalty + enter + emit(0, j);
  }
  for (int32_t t = 1; t < frames; ++t) {
    double bestExit = kLogZero;
    int32_t bestExitState = -1;
    for (int32_t j = 0; j < states; ++j) {
      const double out = SafeLog(models.hmms[loop[j / 3]].transitions[j % 3 + 1][4]);
      if (score[j] != kLogZero && out != kLogZero && score[j] + out > bestExit) {
        bestExit = score[j] + out;
        bestExitState = j;
      }
    }
    for (int32_t j = 0; j < states; ++j) {
      const TrainerHmm& hmm = models.hmms[loop[j / 3]];
      double best = kLogZero;
      int32_t from = -1;
      for (int32_t s = 0; s < 3; ++s) {
        const int32_t k = (j / 3) * 3 + s;
        const double a = SafeLog(hmm.transitions[s + 1][j % 3 + 1]);
        if (score[k] != kLogZero && a != kLogZero && score[k] + a > best) {
          best = score[k] + a;
          from = k;
        }
      }
      const double enter = SafeLog(hmm.transitions[0][j % 3 + 1]);
      if (bestExitState >= 0 && enter != kLogZero && bestExit + entryPenalty + enter > best) {
        best = bestExit + entryPenalty + enter;
        from = bestExitState;
      }
      next[j] = best == kLogZero ? kLogZero : best + emit(t, j);
      back[static_cast<size_t>(t) * states + j] = from;
    }
    score.swap(next);
  }
  int32_t j = -1;
  double best = kLogZero;
  for (int32_t k = 0; k < states; ++k) {
    const double out = SafeLog(models.hmms[loop[k / 3]].transitions[k % 3 + 1][4]);
    if (score[k] != kLogZero && out != kLogZero && score[k] + out > best) {
      best = score[k] + out;
      j = k;
    }
  }
  std::vector<int32_t> path(frames, -1);
  for (int32_t t = frames - 1; t >= 0 && j >= 0; --t) {
    path[t] = j;
    j = back[static_cast<size_t>(t) * states + j];
  }
  // A new model instance starts wherever a frame's state is an entry from another instance.
  std::vector<std::string> names;
  for (int32_t t = 0; t < frames; ++t) {
    if (path[t] < 0) continue;
    const bool entered =
        t == 0 || path[t - 1] < 0 || path[t - 1] / 3 != path[t] / 3 || path[t] % 3 < path[t - 1] % 3;
    if (!entered) continue;
    const std::string& name = models.hmms[loop[path[t] / 3]].name;
    if (name == "sil" && !names.empty() && names.back() == "sil") continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace pelutiko
