// The network compiler of the batched search: the distributions in likelihood blocks and
// every within-frame route from a cell in the order the straightforward search tries them.
#include "speech/recognition/compiled_search.h"

#include <algorithm>

#include "speech/recognition/likelihood_blocks.h"
#include "speech/recognition/mixture_likelihood.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

namespace {

// Limits the CollectArcs calls for the whole network, since CompileSearch passes one counter for
// all cells, and separately the number of arcs. 1 << 22 is 4194304.
constexpr size_t kMaxWithinFrameVisits = size_t{1} << 22;

// Builds the arcs of one source cell by following the plain search's propagation.
bool CollectArcs(const RecognitionNetwork& network, const AcousticModelSet& models, CompiledSearch& compiled,
                 std::vector<float>& path, int32_t node, int32_t from, size_t& visits) {
  // State 1 is a node's entry and 5 its exit, neither with a cell; states 2 to 4 are its cells.
  // The recursion passes through exits and entries until it reaches a cell.
  if (++visits > kMaxWithinFrameVisits) return false;
  const int32_t modelId = network.nodes[static_cast<size_t>(node)].modelId;
  for (int32_t to = 2; to <= 5; ++to) {
    const float a = TransitionLogProb(models, modelId, from, to);
    // A transition at or below kLogZero is impossible and yields no arc.
    if (a <= kLogZero) continue;
    // The path holds the transition values from the source cell up to here. Each push is undone at
    // the end of the loop body, except on failure, when CompileSearch drops the whole result.
    path.push_back(a);
    if (to < 5) {
      const int32_t target = kCellsPerNode * node + to - 2;
      // addBegin is read before the path is appended below, so it points at the first of this
      // arc's values. The slot is a placeholder until NumberPredecessors sets it.
      compiled.arcs.push_back({target, compiled.cellDistribution[static_cast<size_t>(target)],
                               static_cast<int32_t>(compiled.adds.size()), static_cast<int32_t>(path.size()),
                               0});
      compiled.adds.insert(compiled.adds.end(), path.begin(), path.end());
      if (compiled.arcs.size() > kMaxWithinFrameVisits) return false;
    } else {
      // Leaving a node takes no frame: the route goes on from the entry of each successor. Leaving
      // by 4 to 5 and entering by 1 to 2 gives one arc with two added values.
      for (int32_t successor : network.nodes[static_cast<size_t>(node)].successors) {
        if (!CollectArcs(network, models, compiled, path, successor, 1, visits)) return false;
      }
    }
    path.pop_back();
  }
  return true;
}

// Arcs come source cell by source cell, in increasing order, so each target sees its
// sources in increasing order and every repeat of a source right after its first arc.
void NumberPredecessors(CompiledSearch& compiled, size_t cells) {
  std::vector<int32_t> count(cells, 0);
  std::vector<int32_t> lastSource(cells, -1);
  for (size_t source = 0; source < cells; ++source) {
    for (int32_t k = compiled.arcBegin[source]; k < compiled.arcBegin[source + 1]; ++k) {
      CompiledSearch::Arc& arc = compiled.arcs[static_cast<size_t>(k)];
      const auto target = static_cast<size_t>(arc.target);
      // Parallel arcs from one source share a slot: sources 3, 3, 7 get slots 0, 0, 1.
      if (lastSource[target] != static_cast<int32_t>(source)) {
        lastSource[target] = static_cast<int32_t>(source);
        count[target] += 1;
      }
      arc.slot = count[target] - 1;
    }
  }
  // Running sums of the counts: 2, 0, 3 predecessors give begins 0, 2, 2, 5.
  compiled.predecessorBegin.assign(cells + 1, 0);
  int32_t most = 0;
  for (size_t c = 0; c < cells; ++c) {
    compiled.predecessorBegin[c + 1] = compiled.predecessorBegin[c] + count[c];
    most = std::max(most, count[c]);
  }
  compiled.predecessors.assign(static_cast<size_t>(compiled.predecessorBegin[cells]), -1);
  for (size_t source = 0; source < cells; ++source) {
    for (int32_t k = compiled.arcBegin[source]; k < compiled.arcBegin[source + 1]; ++k) {
      const CompiledSearch::Arc& arc = compiled.arcs[static_cast<size_t>(k)];
      // Parallel arcs write the same source to the same place again, which changes nothing.
      compiled.predecessors[static_cast<size_t>(compiled.predecessorBegin[static_cast<size_t>(arc.target)] +
                                                arc.slot)] = static_cast<int32_t>(source);
    }
  }
  // The value with all bits set must stay free for the empty cell. 254 predecessors use slots 0 to
  // 253 in one byte; 255 already take two bytes.
  compiled.slotBytes = most < 0xff ? 1 : most < 0xffff ? 2 : 4;
}

}  // namespace

// Works in two passes: the first counts the kept components to give each state its run of blocks,
// the second copies their parameters into the lanes. The result keeps the address of the model
// set, by which CompileSearch recognises it.
std::shared_ptr<const ModelBlocks> BuildModelBlocks(const AcousticModelSet& models) {
  auto built = std::make_shared<ModelBlocks>();
  built->models = &models;
  // Blocks of the components that are not skipped, in component order; unused lanes hold
  // a harmless Gaussian whose result is never read.
  int32_t blockCount = 0;
  for (const StateDistribution& dist : models.states) {
    int32_t active = 0;
    float lw;
    for (int32_t k = 0; k < dist.mixtureCount; ++k)
      if (ComponentLogWeight(dist.weights[static_cast<size_t>(k)], &lw)) ++active;
    built->firstBlock.push_back(blockCount);
    built->activeCount.push_back(active);
    // A state with no kept component still gets one block. With eight lanes, 9 components take two
    // blocks.
    blockCount += std::max<int32_t>(1, (active + kLanes - 1) / kLanes);
  }
  built->blockCount = blockCount;
  // The 16 extra floats are 64 bytes, room for the shift to an aligned start.
  built->storage.assign(static_cast<size_t>(blockCount) * kBlockFloats + 16, 0.0f);
  float* aligned;
  {
    auto address = reinterpret_cast<uintptr_t>(built->storage.data());
    // An address 16 bytes past a boundary moves on by 48 bytes, 12 floats; the outer remainder
    // makes the shift 0 when it is already aligned.
    aligned = built->storage.data() + ((64 - address % 64) % 64) / sizeof(float);
  }
  built->blocks = aligned;
  for (int32_t b = 0; b < blockCount; ++b) {
    float* p = aligned + static_cast<size_t>(b) * kBlockFloats;
    // Only the variances need this start value; the other entries of unused lanes stay at the 0
    // from the assignment above.
    for (int32_t i = 0; i < kModelDimension; ++i)
      for (int32_t lane = 0; lane < kLanes; ++lane) p[i * kDimensionFloats + kLanes + lane] = 1.0f;
  }
  for (size_t s = 0; s < models.states.size(); ++s) {
    const StateDistribution& dist = models.states[s];
    // Counts lanes, not blocks, and moves on only for kept components. The skip test must match
    // the one in the counting pass, or a state would run into the blocks of the next.
    int32_t slot = built->firstBlock[s] * kLanes;
    for (int32_t k = 0; k < dist.mixtureCount; ++k) {
      float lw;
      if (!ComponentLogWeight(dist.weights[static_cast<size_t>(k)], &lw)) continue;
      float* p = aligned + static_cast<size_t>(slot / kLanes) * kBlockFloats;
      const int32_t lane = slot % kLanes;
      for (int32_t i = 0; i < kModelDimension; ++i) {
        p[i * kDimensionFloats + lane] = dist.Mean(k)[i];
        p[i * kDimensionFloats + kLanes + lane] = dist.Variance(k)[i];
      }
      p[kBlockGconst + lane] = dist.gconsts[static_cast<size_t>(k)];
      p[kBlockLogWeight + lane] = lw;
      ++slot;
    }
  }
  return built;
}

std::unique_ptr<CompiledSearch> CompileSearch(const RecognitionNetwork& network,
                                              const AcousticModelSet& models,
                                              std::shared_ptr<const ModelBlocks> blocks) {
  auto compiled = std::make_unique<CompiledSearch>();
  const size_t cells = network.nodes.size() * kCellsPerNode;
  compiled->cellDistribution.resize(cells);
  // Maps a state of the model set to its compact number, -1 until a cell uses it. Cells that share
  // a state share the number, so its likelihood is computed once per frame.
  std::vector<int32_t> compactOf(models.states.size(), -1);
  for (size_t c = 0; c < cells; ++c) {
    const HmmDefinition& model = models.models[static_cast<size_t>(network.nodes[c / kCellsPerNode].modelId)];
    const int32_t s = model.stateIndex[c % kCellsPerNode];
    if (compactOf[static_cast<size_t>(s)] < 0) {
      compactOf[static_cast<size_t>(s)] = static_cast<int32_t>(compiled->stateIndex.size());
      compiled->stateIndex.push_back(s);
    }
    compiled->cellDistribution[c] = compactOf[static_cast<size_t>(s)];
  }

  // Blocks are matched by the address of the model set, not by its content.
  if (!blocks || blocks->models != &models) blocks = BuildModelBlocks(models);
  int32_t blockCount = 0;
  for (int32_t s : compiled->stateIndex) {
    const int32_t active = blocks->activeCount[static_cast<size_t>(s)];
    // Must round as BuildModelBlocks does, so that the indices below cover exactly the state's own
    // blocks.
    const int32_t count = std::max<int32_t>(1, (active + kLanes - 1) / kLanes);
    compiled->firstBlock.push_back(blockCount);
    compiled->activeCount.push_back(active);
    for (int32_t j = 0; j < count; ++j)
      compiled->blockIndex.push_back(blocks->firstBlock[static_cast<size_t>(s)] + j);
    blockCount += count;
  }
  compiled->blockCount = blockCount;
  compiled->modelBlocks = std::move(blocks);

  std::vector<int32_t> byCount(compiled->stateIndex.size());
  for (size_t d = 0; d < byCount.size(); ++d) byCount[d] = static_cast<int32_t>(d);
  // Sorting by component count puts distributions of similar size in one group; the stable sort
  // keeps ties in order of first use.
  std::stable_sort(byCount.begin(), byCount.end(),
                   [&](int32_t a, int32_t b) { return compiled->activeCount[a] < compiled->activeCount[b]; });
  // Eleven distributions make two groups, the second with three entries and five -1.
  for (size_t i = 0; i < byCount.size(); i += 8) {
    std::array<int32_t, 8> group;
    group.fill(-1);
    for (size_t j = 0; j < 8 && i + j < byCount.size(); ++j) group[j] = byCount[i + j];
    compiled->groups.push_back(group);
  }
  for (int32_t first : compiled->firstBlock) compiled->firstTerm.push_back(first * kLanes);

  compiled->arcBegin.reserve(cells + 1);
  std::vector<float> path;
  size_t visits = 0;
  for (size_t c = 0; c < cells; ++c) {
    compiled->arcBegin.push_back(static_cast<int32_t>(compiled->arcs.size()));
    // Cell 7 is node 2, state 3 when a node has three cells. CollectArcs reads cellDistribution,
    // so that must be filled before this loop.
    if (!CollectArcs(network, models, *compiled, path, static_cast<int32_t>(c / kCellsPerNode),
                     static_cast<int32_t>(c % kCellsPerNode) + 2, visits)) {
      return nullptr;
    }
  }
  // The closing entry lets arcBegin[c + 1] end the last cell's arcs too; NumberPredecessors relies
  // on it.
  compiled->arcBegin.push_back(static_cast<int32_t>(compiled->arcs.size()));
  NumberPredecessors(*compiled, cells);
  return compiled;
}

}  // namespace pelutiko
