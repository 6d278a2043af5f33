#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "speech/models/acoustic_model.h"
#include "speech/recognition/likelihood_blocks.h"
#include "speech/recognition/recognition_network.h"

namespace pelutiko {

// Every distribution of a model set in likelihood blocks, in state order. Built once per
// loaded model (SpeechEngine does so when it adopts one) and only read afterwards, so
// searches on several threads may share it.
struct ModelBlocks {
  const AcousticModelSet* models = nullptr;  // the set it was built from
  std::vector<int32_t> firstBlock;           // state -> its first block
  std::vector<int32_t> activeCount;          // state -> components not skipped
  std::vector<float> storage;
  const float* blocks = nullptr;  // 64-byte aligned view into storage
  int32_t blockCount = 0;
};
std::shared_ptr<const ModelBlocks> BuildModelBlocks(const AcousticModelSet& models);

// A network and the distributions it uses, laid out for the batched search.
struct CompiledSearch {
  // Distinct distributions of the network, in order of first use by a node.
  std::vector<int32_t> stateIndex;   // compact distribution -> index in models.states
  std::vector<int32_t> firstBlock;   // compact distribution -> its first term block
  std::vector<int32_t> activeCount;  // compact distribution -> components not skipped
  // The search's term blocks, blockCount of them, each a block of the model's blocks.
  std::shared_ptr<const ModelBlocks> modelBlocks;
  std::vector<int32_t> blockIndex;  // term block -> block in modelBlocks
  int32_t blockCount = 0;
  std::vector<int32_t> cellDistribution;  // trellis cell -> compact distribution

  // Every way a path in a cell can reach a cell of the next frame, in the order the plain
  // search tries them: (((score + a1) + a2) ... + ak) + likelihood of the target.
  struct Arc {
    int32_t target;
    int32_t distribution;
    int32_t addBegin;
    int32_t addCount;
    int32_t slot;  // position of the source cell in the target's predecessors
  };
  std::vector<int32_t> arcBegin;  // per cell, plus one
  std::vector<Arc> arcs;
  std::vector<float> adds;

  // The distinct source cells of each cell's arcs: the trellis keeps, per cell and frame,
  // the position of the winning source in this list, in slotBytes bytes (1, 2 or 4; the
  // largest value of the type, all bits set, marks an empty cell).
  std::vector<int32_t> predecessorBegin;  // per cell, plus one
  std::vector<int32_t> predecessors;
  int32_t slotBytes = 1;

  // Distributions eight at a time for the log sums, those with equal component counts
  // together; -1 fills the last group.
  std::vector<std::array<int32_t, 8>> groups;
  std::vector<int32_t> firstTerm;  // compact distribution -> its first term (firstBlock * 8)
};

// Compiles the network for the batched search; nothing when a cell reaches more
// within-frame routes than a search can follow. The network must be valid for the models.
// `blocks`, when given and built from `models`, is used instead of building the blocks.
std::unique_ptr<CompiledSearch> CompileSearch(const RecognitionNetwork& network,
                                              const AcousticModelSet& models,
                                              std::shared_ptr<const ModelBlocks> blocks = nullptr);

// Working space of EvaluateBlockLikelihoods, one per thread.
struct LikelihoodSpace {
  std::vector<float> terms;
  LogSumSpace sums;
};

// Likelihood of every distribution of the search for frameCount frames (1 to 8, each
// kModelDimension values, one after the other), with the active kernel: out[f * D + d] for
// the search's D distributions.
void EvaluateBlockLikelihoods(const CompiledSearch& search, const float* frames, int32_t frameCount,
                              LikelihoodSpace& space, double* out);

}  // namespace pelutiko
