/*
 * Decodes an utterance with a Viterbi search over a loop in which any model may follow any other.
 * The short pause and background models are left out, and the rest are laid out as three emitting
 * states each, so state j belongs to loop[j / 3] at position j % 3. The forward pass fills the
 * scores and back pointers, the best exit in the last frame starts the traceback, and the
 * resulting path is turned into model names.
 */
#include "tools/authoring/phone_loop.h"

#include <algorithm>
#include <cmath>

#include "tools/authoring/mixture_cache.h"
#include "tools/authoring/training_log_math.h"

namespace pelutiko {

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
  // Every entry is equally likely: with 40 models in the loop it costs ln 40, about 3.69.
  const double entryPenalty = -std::log(static_cast<double>(loop.size()));
  std::vector<double> score(states, kExactLogZero), next(states);
  std::vector<int32_t> back(static_cast<size_t>(frames) * states, -1);  // previous state; -1 at the start
  std::vector<double> comps(64);
  // The score buffer grows to the largest mixture met, because ComponentLogLikelihoods writes one
  // value per component.
  auto emit = [&](int32_t t, int32_t j) {
    const TrainerHmm& hmm = models.hmms[loop[j / 3]];
    const TrainerMixture& mix = models.distributions[hmm.states[j % 3]];
    comps.resize(std::max<size_t>(comps.size(), mix.weights.size()));
    return ComponentLogLikelihoods(mix, caches[hmm.states[j % 3]], features.Row(t), comps.data());
  };
  for (int32_t j = 0; j < states; ++j) {
    const double enter = ExactLog(models.hmms[loop[j / 3]].transitions[0][j % 3 + 1]);
    if (enter != kExactLogZero) score[j] = entryPenalty + enter + emit(0, j);
  }
  for (int32_t t = 1; t < frames; ++t) {
    // Row 0 of a transition matrix is the entry and column 4 the exit. One best exit per frame
    // serves every entry, which avoids comparing all pairs of models.
    double bestExit = kExactLogZero;
    int32_t bestExitState = -1;
    for (int32_t j = 0; j < states; ++j) {
      const double out = ExactLog(models.hmms[loop[j / 3]].transitions[j % 3 + 1][4]);
      if (score[j] != kExactLogZero && out != kExactLogZero && score[j] + out > bestExit) {
        bestExit = score[j] + out;
        bestExitState = j;
      }
    }
    for (int32_t j = 0; j < states; ++j) {
      const TrainerHmm& hmm = models.hmms[loop[j / 3]];
      double best = kExactLogZero;
      int32_t from = -1;
      for (int32_t s = 0; s < 3; ++s) {
        const int32_t k = (j / 3) * 3 + s;
        const double a = ExactLog(hmm.transitions[s + 1][j % 3 + 1]);
        if (score[k] != kExactLogZero && a != kExactLogZero && score[k] + a > best) {
          best = score[k] + a;
          from = k;
        }
      }
      const double enter = ExactLog(hmm.transitions[0][j % 3 + 1]);
      // The exit may come from the same model, so a phone can follow itself. On a tie the path
      // inside the model wins.
      if (bestExitState >= 0 && enter != kExactLogZero && bestExit + entryPenalty + enter > best) {
        best = bestExit + entryPenalty + enter;
        from = bestExitState;
      }
      next[j] = best == kExactLogZero ? kExactLogZero : best + emit(t, j);
      back[static_cast<size_t>(t) * states + j] = from;
    }
    score.swap(next);
  }
  // Only states that can leave their model may end the utterance; if none is reachable, j stays -1
  // and the result is empty.
  int32_t j = -1;
  double best = kExactLogZero;
  for (int32_t k = 0; k < states; ++k) {
    const double out = ExactLog(models.hmms[loop[k / 3]].transitions[k % 3 + 1][4]);
    if (score[k] != kExactLogZero && out != kExactLogZero && score[k] + out > best) {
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
    // A step to a lower position in the same model, such as state 5 to state 3, counts as a new
    // pass through it.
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
