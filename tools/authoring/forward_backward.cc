/*
 * Gathers Baum-Welch statistics: each utterance gets a composite HMM, its frames are scored, and a
 * scaled forward and backward pass yields posteriors that are added to the accumulators. The
 * corpus function makes one cache per distribution, then lets threads claim blocks of utterances,
 * each block writing to its own accumulators. Models and caches are shared between the threads and
 * only read, so neither may change during a pass. An utterance adds either one failure or its
 * complete statistics, because the checks all come before the first addition.
 */
#include "tools/authoring/forward_backward.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "tools/authoring/composite_hmm.h"
#include "tools/authoring/training_log_math.h"

namespace pelutiko {

namespace {

// Changing this regroups the floating-point sums and so can change the last digits of the results.
// It also sets how many full sets of accumulators are held at once.
constexpr int32_t kBlockCount = 64;  // fixed split of the corpus, whatever the thread count

}  // namespace

// The caches are indexed like models.distributions and must have been made from these same models.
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
  // Appended after the sort so that its slot is U - 1, which the accumulation below relies on.
  distinct.push_back(background);
  std::map<int32_t, int32_t> slot;
  for (size_t u = 0; u < distinct.size(); ++u) slot[distinct[u]] = static_cast<int32_t>(u);
  int32_t maxMix = 0;
  for (int32_t d : distinct) maxMix = std::max(maxMix, models.distributions[d].Count());
  const size_t U = distinct.size();
  std::vector<double> stateLL(static_cast<size_t>(frames) * U);
  // Every slot gets room for the largest mixture, so the components of frame t and slot u start at
  // (t * U + u) * maxMix; smaller mixtures leave the rest unused.
  std::vector<double> compLL(static_cast<size_t>(frames) * U * maxMix);
  for (int32_t t = 0; t < frames; ++t) {
    const float* x = utterance.features.Row(t);
    for (size_t u = 0; u < U; ++u) {
      stateLL[t * U + u] = ComponentLogLikelihoods(models.distributions[distinct[u]], caches[distinct[u]], x,
                                                   &compLL[(t * U + u) * maxMix]);
    }
  }
  std::vector<int32_t> stateSlot(states);
  // States with the same distribution share a slot, so each distribution is evaluated once per
  // frame however often its phone occurs.
  for (int32_t j = 0; j < states; ++j) stateSlot[j] = slot[c.distribution[j]];
  // Scaled forward-backward in the linear domain: each frame's likelihoods are taken relative
  // to the frame's best (shift[t]) and the forward values are normalised per frame (scale[t]),
  // so that the recursions only multiply and add.
  std::vector<double> shift(frames), scale(frames);
  std::vector<double> B(static_cast<size_t>(frames) * states);
  for (int32_t t = 0; t < frames; ++t) {
    double best = kExactLogZero;
    for (int32_t j = 0; j < states; ++j) best = std::max(best, stateLL[t * U + stateSlot[j]]);
    // The best state gets B = 1 and the others less: log-likelihoods of -80 and -82 become 1 and
    // about 0.135, where exp of large negative values would underflow to zero.
    shift[t] = best;
    for (int32_t j = 0; j < states; ++j)
      B[static_cast<size_t>(t) * states + j] = std::exp(stateLL[t * U + stateSlot[j]] - best);
  }
  std::vector<double> arcProb(c.arcs.size());
  for (size_t a = 0; a < c.arcs.size(); ++a) arcProb[a] = std::exp(c.arcs[a].logProb);

  std::vector<double> alpha(static_cast<size_t>(frames) * states, 0.0);
  std::vector<double> beta(static_cast<size_t>(frames) * states, 0.0);
  // Returns false when no state has any probability left at frame t; the sum is then not divided
  // by, and the forward loop stops.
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
    // Arcs carry the values of the previous frame forward; the likelihoods of frame t are
    // multiplied in afterwards, once per state, when all incoming arcs are summed.
    for (size_t a = 0; a < c.arcs.size(); ++a) now[c.arcs[a].to] += before[c.arcs[a].from] * arcProb[a];
    const double* bt = &B[static_cast<size_t>(t) * states];
    for (int32_t j = 0; j < states; ++j) now[j] *= bt[j];
    alive = normalise(t);
  }
  const double* last = &alpha[static_cast<size_t>(frames - 1) * states];
  double end = 0.0;
  for (const CompositeArc& a : c.ends) end += last[a.from] * std::exp(a.logProb);
  // The negated comparison also catches NaN.
  if (!alive || !(end > 0.0)) {
    ++acc.failed;
    return;
  }
  // Puts back what scaling took out: the log-likelihood is the log of the exit probability plus
  // log(scale) and shift for each frame.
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
    // The last test guards the divisor used for the arcs below: two positive factors can still
    // underflow to a product of zero.
    fits = sum > 0.0 && std::isfinite(sum) && sum * top[t] > 0.0;
  }
  if (!fits) {
    ++acc.failed;
    return;
  }

  acc.logLikelihood += total;
  acc.frames += frames;
  // One arc can stand for several model transitions, and each is credited with the full weight.
  // Items number states from 1, the matrix from 0.
  auto addItems = [&](const CompositeArc& a, double weight) {
    for (const TransitionItem& item : a.items)
      acc.transitions[item.hmm][item.from - 1][item.to - 1] += weight;
  };
  for (const CompositeArc& a : c.starts) {
    // The part of the first frame's posterior that came in through this arc; over all start arcs
    // these weights sum to 1, as do those of the end arcs.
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
    // A speech frame thus counts twice, for its phone's distributions and for the background: one
    // with 0.9 of its posterior in speech states adds 0.9 here.
    slotOcc[U - 1] += speech;  // the background model learns every speech frame
    const float* x = utterance.features.Row(t);
    for (size_t u = 0; u < U; ++u) {
      const double g = slotOcc[u];
      // Such a small occupancy adds next to nothing to the sums, so the component loop is skipped.
      if (g < 1e-8) continue;
      const TrainerMixture& mix = models.distributions[distinct[u]];
      const double* comps = &compLL[(t * U + u) * maxMix];
      for (int32_t m = 0; m < mix.Count(); ++m) {
        // Splits the slot's occupancy among its components by their share of the likelihood: an
        // occupancy of 0.5 and a component with a quarter of the likelihood give 0.125.
        const double post = g * std::exp(comps[m] - stateLL[t * U + u]);
        if (post > 1e-10) AddFrame(acc.mixtures[distinct[u]], m, post, x);
      }
    }
  }
}

Accumulators AccumulateCorpus(const TrainerModelSet& models, const std::vector<TrainingUtterance>& corpus,
                              int32_t threads) {
  std::vector<MixtureCache> caches;
  caches.reserve(models.distributions.size());
  for (const TrainerMixture& mix : models.distributions) caches.push_back(MakeCache(mix));
  const int32_t n = static_cast<int32_t>(corpus.size());
  // At least one block, so an empty corpus gives empty statistics and no division by zero; below
  // 64 utterances each gets its own block.
  const int32_t blocks = std::max(1, std::min(kBlockCount, n));
  std::vector<Accumulators> partial(blocks, Accumulators(models));
  std::atomic<int32_t> next{0};
  auto work = [&] {
    // The atomic increment hands each block to exactly one thread, so the partial accumulators
    // need no lock.
    for (int32_t block = next++; block < blocks; block = next++) {
      // The product is taken in 64 bits to avoid overflow. Each block ends where the next begins:
      // 100 utterances in 64 blocks give 0 to 1, then 1 to 3, so sizes differ by at most one.
      const int32_t first = static_cast<int32_t>(static_cast<int64_t>(n) * block / blocks);
      const int32_t end = static_cast<int32_t>(static_cast<int64_t>(n) * (block + 1) / blocks);
      for (int32_t i = first; i < end; ++i) AccumulateUtterance(models, caches, corpus[i], partial[block]);
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too; a count of zero or less leaves it working
  // alone.
  for (int32_t t = 1; t < std::max(1, threads); ++t) pool.emplace_back(work);
  work();
  // The partial statistics may be read only after every worker has finished.
  for (std::thread& t : pool) t.join();
  Accumulators total(models);
  for (const Accumulators& p : partial) total.Add(p);
  return total;
}

}  // namespace pelutiko
