// The best path back from an end cell, one record per processed frame.
#include <vector>

#include "speech/recognition/compiled_search.h"
#include "speech/recognition/trellis_storage.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

// Starts at a live cell of endNode in the last processed row and follows the sources back to frame
// 0. Gives nothing without a network, before the first frame, for a node out of range, or when no
// cell of the node is live.
std::optional<Alignment> ViterbiDecoder::Backtrace(int32_t endNode) const {
  if (network_ == nullptr || framesDone_ == 0 || endNode < 0 ||
      static_cast<size_t>(endNode) >= network_->nodes.size()) {
    return std::nullopt;
  }
  const int32_t last = framesDone_ - 1;
  // The mark of the last row tells which trellis form holds the path: slots, or full cells with
  // back pointers.
  const bool batched = rowReady_[static_cast<size_t>(last)] == kRowBatched;
  int32_t j = -1;
  // The highest live cell of the node wins, whatever the scores. With three cells per node,
  // endNode 4 tries cells 14, 13, 12.
  for (int32_t s = kCellsPerNode - 1; s >= 0; --s) {
    const int32_t c = kCellsPerNode * endNode + s;
    if (batched ? SlotOf(last, c) >= 0 : Cell(last, c).backPointer != -1) {
      j = c;
      break;
    }
  }
  if (j == -1) return std::nullopt;
  if (batched) return BacktraceBatched(j);
  Alignment alignment(static_cast<size_t>(framesDone_));
  for (int32_t i = last; i >= 0; --i) {
    const NetworkNode& node = network_->nodes[static_cast<size_t>(j / kCellsPerNode)];
    const TrellisCell cell = Cell(i, j);
    AlignmentFrame& frame = alignment[static_cast<size_t>(i)];
    frame.wordIndex = node.wordIndex;
    frame.modelId = node.modelId;
    // Model 12 at cell offset 1 gives 12 * 10 + 1 + 2 = 123: the last digit is the state, counted
    // from 2.
    frame.stateCode = node.modelId * 10 + j % kCellsPerNode + 2;
    frame.pathScore = cell.score;
    frame.stateScore = cell.stateScore;
    frame.frameBest = frameBest_[static_cast<size_t>(i)];
    frame.frameMean = frameMean_[static_cast<size_t>(i)];
    j = cell.backPointer;
    // A pointer outside the row ends the path; frames before it keep their default values.
    if (j < 0 || j >= cellsPerRow_) break;
  }
  return alignment;
}

// The cells of the path come from the slots; the likelihoods are computed again from the
// kept frames and the path scores follow the arcs between consecutive cells of the path,
// with the same additions in the same order as the search, so every value has the search's
// bits.
std::optional<Alignment> ViterbiDecoder::BacktraceBatched(int32_t endCell) const {
  const int32_t last = framesDone_ - 1;
  // The sources can only be followed backwards but the scores only added up forwards, so the cells
  // are collected first. -1 marks a frame the walk did not reach.
  std::vector<int32_t> path(static_cast<size_t>(framesDone_), -1);
  int32_t j = endCell;
  for (int32_t i = last; i >= 0; --i) {
    path[static_cast<size_t>(i)] = j;
    const int32_t slot = SlotOf(i, j);
    if (slot < 0) break;
    j = SourceOf(i, j, slot);
    if (j < 0 || j >= cellsPerRow_) break;
  }

  const CompiledSearch& compiled = *compiled_;
  Alignment alignment(static_cast<size_t>(framesDone_));
  double previousScore = 0.0;
  for (int32_t i = 0; i <= last; ++i) {
    const int32_t c = path[static_cast<size_t>(i)];
    if (c < 0) continue;
    const NetworkNode& node = network_->nodes[static_cast<size_t>(c / kCellsPerNode)];
    AlignmentFrame& frame = alignment[static_cast<size_t>(i)];
    frame.wordIndex = node.wordIndex;
    frame.modelId = node.modelId;
    frame.stateCode = node.modelId * 10 + c % kCellsPerNode + 2;
    frame.frameBest = frameBest_[static_cast<size_t>(i)];
    frame.frameMean = frameMean_[static_cast<size_t>(i)];
    if (SlotOf(i, c) < 0) break;
    const double e = LikelihoodOf(i, c);
    double score = 0.0;
    if (i == 0) {
      // A node listed twice among the start nodes counts its likelihood twice, as in RunFrames.
      for (int32_t s : network_->startNodes)
        if (kCellsPerNode * s == c) score += e;
    } else {
      const int32_t source = path[static_cast<size_t>(i - 1)];
      // A slot names the source cell, not the arc, so the best of the parallel arcs is found again
      // here. The flag lets the first candidate in whatever its value: -120 would otherwise lose
      // to the initial 0.0.
      bool found = false;
      for (int32_t k = compiled.arcBegin[static_cast<size_t>(source)];
           k < compiled.arcBegin[static_cast<size_t>(source) + 1]; ++k) {
        const CompiledSearch::Arc& arc = compiled.arcs[static_cast<size_t>(k)];
        if (arc.target != c) continue;
        double acc = previousScore;
        for (int32_t a = 0; a < arc.addCount; ++a)
          acc = acc + compiled.adds[static_cast<size_t>(arc.addBegin + a)];
        const double candidate = acc + e;
        if (!found || candidate > score) score = candidate;
        found = true;
      }
    }
    frame.pathScore = score;
    frame.stateScore = e;
    previousScore = score;
  }
  return alignment;
}

}  // namespace pelutiko
