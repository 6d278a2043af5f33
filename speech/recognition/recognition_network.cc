/*
 * Builds the graph that the search walks and provides the checks on it. The builders append nodes
 * and link them by index, so several phrases and a background loop can share one network, with no
 * links between them; they meet only in the lists of start and end nodes. The checks read the
 * finished graph against the model set. HasWithinFrameCycle uses model and successor indices
 * unchecked, so it relies on a network for which NetworkIsValid is true.
 */
#include "speech/recognition/recognition_network.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace pelutiko {

int32_t AddNode(RecognitionNetwork& network, int32_t modelId, int32_t wordIndex) {
  NetworkNode node;
  node.modelId = modelId;
  node.wordIndex = wordIndex;
  network.nodes.push_back(std::move(node));
  return static_cast<int32_t>(network.nodes.size() - 1);
}

void LinkNodes(RecognitionNetwork& network, int32_t from, int32_t to) {
  network.nodes[static_cast<size_t>(from)].successors.push_back(to);
}

// Filler nodes link only to and from the hub, so a path returns to the hub between two fillers. If
// every filler is excluded, the hub remains alone as both start and end.
void AddBackgroundLoop(RecognitionNetwork& network, const std::vector<int32_t>& fillerModels,
                       int32_t hubModel, int32_t excludedModel) {
  if (fillerModels.empty()) return;
  const int32_t hub = AddNode(network, hubModel, -1);
  network.startNodes.push_back(hub);
  network.endNodes.push_back(hub);
  for (int32_t filler : fillerModels) {
    if (filler == excludedModel) continue;
    const int32_t node = AddNode(network, filler, 0);
    LinkNodes(network, hub, node);
    LinkNodes(network, node, hub);
  }
}

void AddPhraseFromModels(RecognitionNetwork& network, const std::vector<int32_t>& modelIds,
                         int32_t shortPauseId) {
  if (modelIds.empty()) return;
  int32_t previous = AddNode(network, modelIds[0], -1);
  network.startNodes.push_back(previous);
  int32_t word = 0;
  for (size_t i = 1; i < modelIds.size(); ++i) {
    // The pause takes the current word before the count rises: for ids x, a, sp, b with sp as the
    // short pause, x gets word -1, a and sp get 0, and b gets 1.
    const int32_t node = AddNode(network, modelIds[i], word);
    // A short pause belongs to the word before it.
    if (modelIds[i] == shortPauseId) ++word;
    LinkNodes(network, previous, node);
    previous = node;
  }
  network.endNodes.push_back(previous);
}

void AddPhraseFromLexicon(RecognitionNetwork& network, const PhraseEntry& phrase, const Lexicon& lexicon,
                          int32_t silenceId, int32_t shortPauseId) {
  const int32_t start = AddNode(network, silenceId, -1);
  network.startNodes.push_back(start);
  int32_t previousEnd = start;
  // wordCount and words agree for loaded phrases; never read past the word list.
  const int32_t wordCount = std::min<int32_t>(phrase.wordCount, static_cast<int32_t>(phrase.words.size()));
  for (int32_t j = 0; j < wordCount; ++j) {
    const std::string& word = phrase.words[static_cast<size_t>(j)];
    // The pause is made before the pronunciations so that all of them can link to it; they merge
    // there, and the next word starts from it.
    const int32_t pause = AddNode(network, shortPauseId, j);
    for (const LexiconEntry& entry : lexicon) {
      if (entry.word != word) continue;
      // Every pronunciation branches off the same previous end; an entry without models links that
      // end straight to the pause.
      int32_t p = previousEnd;
      for (int32_t modelId : entry.modelIds) {
        const int32_t node = AddNode(network, modelId, j);
        LinkNodes(network, p, node);
        p = node;
      }
      LinkNodes(network, p, pause);
    }
    previousEnd = pause;
  }
  const int32_t final = AddNode(network, silenceId, -1);
  network.endNodes.push_back(previousEnd);
  LinkNodes(network, previousEnd, final);
}

bool CanCrossWithinFrame(const AcousticModelSet& models, int32_t modelId) {
  const HmmDefinition& model = models.models[static_cast<size_t>(modelId)];
  const TransitionMatrix& matrix = models.transitions[static_cast<size_t>(model.transitionIndex)];
  // Row 0 is the entry state 1 and column 4 the exit state 5.
  return matrix.logProb[0][4] > kModelLogZero;
}

bool HasWithinFrameCycle(const RecognitionNetwork& network, const AcousticModelSet& models) {
  // Depth-first search over the nodes that can be crossed within a frame, following only
  // links between such nodes; a link back to a node on the current path closes a cycle.
  const size_t count = network.nodes.size();
  std::vector<uint8_t> crossable(count);
  for (size_t n = 0; n < count; ++n) crossable[n] = CanCrossWithinFrame(models, network.nodes[n].modelId);
  enum : uint8_t { kUnseen, kOnPath, kDone };
  std::vector<uint8_t> mark(count, kUnseen);
  std::vector<std::pair<int32_t, size_t>> stack;  // node, next successor position
  for (size_t root = 0; root < count; ++root) {
    if (!crossable[root] || mark[root] != kUnseen) continue;
    mark[root] = kOnPath;
    stack.emplace_back(static_cast<int32_t>(root), 0);
    while (!stack.empty()) {
      // Both names refer into the stack, so next must be advanced before the emplace_back below,
      // which may move the elements, and neither may be used after it.
      auto& [node, next] = stack.back();
      const std::vector<int32_t>& successors = network.nodes[static_cast<size_t>(node)].successors;
      if (next == successors.size()) {
        mark[static_cast<size_t>(node)] = kDone;
        stack.pop_back();
        continue;
      }
      const size_t successor = static_cast<size_t>(successors[next++]);
      if (!crossable[successor]) continue;
      // A crossable node linked to itself also ends here, because it is still on the path. A
      // successor marked done is skipped instead: everything reachable from it was searched
      // without finding a cycle.
      if (mark[successor] == kOnPath) return true;
      if (mark[successor] == kUnseen) {
        mark[successor] = kOnPath;
        stack.emplace_back(static_cast<int32_t>(successor), 0);
      }
    }
  }
  return false;
}

bool NetworkIsValid(const RecognitionNetwork& network, const AcousticModelSet& models) {
  // Sizes are widened to signed 64 bits so that comparing them with int32_t indices stays a signed
  // comparison.
  const auto nodeCount = static_cast<int64_t>(network.nodes.size());
  const auto modelCount = static_cast<int64_t>(models.models.size());
  auto validNode = [&](int32_t n) { return n >= 0 && n < nodeCount; };
  for (const NetworkNode& node : network.nodes) {
    if (node.modelId < 0 || node.modelId >= modelCount) return false;
    for (int32_t s : node.successors)
      if (!validNode(s)) return false;
  }
  for (int32_t n : network.startNodes)
    if (!validNode(n)) return false;
  for (int32_t n : network.endNodes)
    if (!validNode(n)) return false;
  return true;
}

}  // namespace pelutiko
