#pragma once

#include <cstdint>
#include <vector>

#include "speech/models/acoustic_model.h"
#include "speech/models/phrase_data.h"

namespace pelutiko {

// The search graph of one evaluation: the background loop, the expected phrase and its
// competitors, each node one instance of an HMM of the loaded model set.
//
// Nodes are only appended, so a node's index (its position in `nodes`) never changes; the
// decoder gives node n the trellis cells 3n, 3n + 1 and 3n + 2 (HMM states 2, 3, 4).

struct NetworkNode {
  int32_t modelId = 0;
  // Nodes a path may enter after leaving this one through the HMM's exit state, in the
  // order of linking; the search visits them in this order, which decides its ties.
  std::vector<int32_t> successors;
  // Word of the phrase the node belongs to, from 0; -1 for a phrase's first node, the final
  // silence of a lexicon phrase and the hub of the background loop.
  int32_t wordIndex = 0;
};

struct RecognitionNetwork {
  std::vector<NetworkNode> nodes;
  std::vector<int32_t> startNodes;  // one per added phrase or loop
  std::vector<int32_t> endNodes;    // one per added phrase or loop, in the order of adding
};

// Appends a node without successors and returns its index.
int32_t AddNode(RecognitionNetwork& network, int32_t modelId, int32_t wordIndex);

// Appends `to` to the successors of `from`.
void LinkNodes(RecognitionNetwork& network, int32_t from, int32_t to);

// A hub node of hubModel (start and end) with a node per filler model looping through it.
// Fillers equal to excludedModel get no node. An empty filler list adds nothing.
void AddBackgroundLoop(RecognitionNetwork& network, const std::vector<int32_t>& fillerModels,
                       int32_t hubModel, int32_t excludedModel);

// A chain of nodes straight from a phrase's model ids; every short pause closes a word.
// An empty list adds nothing, not even a start or an end node.
void AddPhraseFromModels(RecognitionNetwork& network, const std::vector<int32_t>& modelIds,
                         int32_t shortPauseId);

// Start silence, then per word a short pause node fed by one chain per lexicon entry of the
// word (exact byte comparison), then a final silence. The end node is the last word's pause
// node (the start node for a phrase without words), not the final silence.
void AddPhraseFromLexicon(RecognitionNetwork& network, const PhraseEntry& phrase, const Lexicon& lexicon,
                          int32_t silenceId, int32_t shortPauseId);

// True when the model has a transition from its entry state straight to its exit state,
// so that a path crosses it without emitting a frame.
bool CanCrossWithinFrame(const AcousticModelSet& models, int32_t modelId);

// True when successor links join nodes that can all be crossed within one frame into a
// cycle. The search would follow such a cycle forever inside one frame, so it refuses the
// network. Every model id in the network must name a model of the set.
bool HasWithinFrameCycle(const RecognitionNetwork& network, const AcousticModelSet& models);

// True when every model id, start, end and successor index of the network is valid for
// the model set and the node list.
bool NetworkIsValid(const RecognitionNetwork& network, const AcousticModelSet& models);

}  // namespace pelutiko
