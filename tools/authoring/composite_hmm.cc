/*
 * Expands an utterance into a chain of three-state model instances and links their emitting states
 * directly. Entry arcs are worked out from the last instance back to the first, so that each exit
 * can be joined to the finished entries of the instance after it. Log probabilities of the folded
 * transitions add up along an arc, and its items stay in path order.
 */
#include "tools/authoring/composite_hmm.h"

#include <cmath>
#include <utility>

namespace pelutiko {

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
  // Past the last instance there is only the end of the utterance, so an arc that gets there
  // carries to = -1.
  entries[n].push_back({-1, -1, 0.0, {}});
  for (int32_t i = n - 1; i >= 0; --i) {
    const TrainerHmm& hmm = models.hmms[instances[i]];
    for (int32_t s = 2; s <= 4; ++s) {
      const double p = hmm.transitions[0][s - 1];
      // Composite states count three per instance from 0: state 2 of instance 1 is 3 * 1 + 2 - 2 =
      // 3.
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
    // A path that skips every instance has no emitting state to start in and is dropped.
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
        // Entries carry from = -1, which holds only at the start.
        arc.from = from;
        arc.logProb += std::log(out);
        arc.items.insert(arc.items.begin(), {instances[i], s, 5});
        (arc.to < 0 ? c.ends : c.arcs).push_back(std::move(arc));
      }
    }
  }
  return c;
}

}  // namespace pelutiko
