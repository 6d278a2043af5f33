// The plain form of the search: frame by frame, straight from the transition and
// likelihood rules, the reference that the batched search must agree with bit for bit.
#include <algorithm>

#include "speech/recognition/trellis_storage.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

// Clears one row for stepping. The first call allocates the whole trellis, rowCount_ by
// cellsPerRow_. A back pointer of -1, not a score, marks a cell that no path has reached.
void ViterbiDecoder::InitRow(int32_t row) {
  if (storage_->scores.empty()) {
    const size_t total = static_cast<size_t>(rowCount_) * static_cast<size_t>(cellsPerRow_);
    storage_->scores.resize(total);
    storage_->stateScores.resize(total);
    storage_->backPointers.resize(total);
  }
  const size_t begin = static_cast<size_t>(row) * static_cast<size_t>(cellsPerRow_);
  std::fill_n(storage_->scores.begin() + static_cast<std::ptrdiff_t>(begin), cellsPerRow_, 0.0);
  std::fill_n(storage_->stateScores.begin() + static_cast<std::ptrdiff_t>(begin), cellsPerRow_, 0.0);
  std::fill_n(storage_->backPointers.begin() + static_cast<std::ptrdiff_t>(begin), cellsPerRow_, -1);
  rowReady_[static_cast<size_t>(row)] = kRowStepped;
}

void ViterbiDecoder::Step(const float* frame, int32_t t) {
  if (t < 0 || t >= rowCount_) return;
  // A batched row keeps slots instead of the values Step would continue from, so stepping cannot
  // follow it and row t is left untouched.
  if (t > 0 && rowReady_[static_cast<size_t>(t - 1)] == kRowBatched) return;
  InitRow(t);
  const size_t row = static_cast<size_t>(t) * static_cast<size_t>(cellsPerRow_);
  if (t == 0) {
    for (int32_t s : network_->startNodes) {
      const size_t c = row + static_cast<size_t>(kCellsPerNode) * static_cast<size_t>(s);
      const double e = scorer_.StateLogLikelihood(frame, network_->nodes[static_cast<size_t>(s)].modelId, 2);
      storage_->stateScores[c] = e;
      storage_->scores[c] += e;
      // Any value but -1 marks the cell as live; row 0 has no earlier row for it to point into.
      storage_->backPointers[c] = 0;
    }
    return;
  }
  if (rowReady_[static_cast<size_t>(t - 1)] == kRowEmpty) return;
  const size_t previous = row - static_cast<size_t>(cellsPerRow_);
  for (int32_t i = 0; i < cellsPerRow_; ++i) {
    if (storage_->backPointers[previous + static_cast<size_t>(i)] == -1) continue;
    // Cell 7 is node 2 in HMM state 3, since 7 / 3 = 2 and 7 % 3 + 2 = 3.
    Propagate(frame, t, storage_->scores[previous + static_cast<size_t>(i)], i, i / kCellsPerNode,
              i % kCellsPerNode + 2);
  }
}

// Extends one path by one frame, keeping the best arrival in each emitting state. Reaching the
// exit consumes no frame, so it recurses into the successors from entry state 1 within the same
// row, still carrying the original source cell. A cycle of nodes that can be crossed this way
// would recurse without end.
void ViterbiDecoder::Propagate(const float* frame, int32_t t, double score, int32_t source, int32_t node,
                               int32_t from) {
  if (t < 0 || t >= rowCount_ || rowReady_[static_cast<size_t>(t)] != kRowStepped) return;
  const int32_t modelId = network_->nodes[static_cast<size_t>(node)].modelId;
  const size_t row = static_cast<size_t>(t) * static_cast<size_t>(cellsPerRow_);
  for (int32_t to = 2; to <= 5; ++to) {
    const float a = TransitionLogProb(*models_, modelId, from, to);
    if (a <= kLogZero) continue;
    if (to < 5) {
      const size_t c = row + static_cast<size_t>(kCellsPerNode * node + to - 2);
      const double e = scorer_.StateLogLikelihood(frame, modelId, to);
      storage_->stateScores[c] = e;
      const double total = (a + score) + e;
      // The strict comparison keeps the earlier arrival on a tie, so the order of source cells and
      // of successors decides the back pointer.
      if (storage_->backPointers[c] == -1 || total > storage_->scores[c]) {
        storage_->scores[c] = total;
        storage_->backPointers[c] = source;
      }
    } else {
      for (int32_t successor : network_->nodes[static_cast<size_t>(node)].successors)
        Propagate(frame, t, score + a, source, successor, 1);
    }
  }
}

void ViterbiDecoder::RecordFrameStatistics(int32_t row) {
  frameBest_[static_cast<size_t>(row)] = scorer_.FrameBest();
  frameMean_[static_cast<size_t>(row)] =
      scorer_.FrameEvaluations() > 0 ? scorer_.FrameTotal() / scorer_.FrameEvaluations() : 0.0;
}

// Trellis rows are counted by framesDone_, not by t: with no frames done, first = 10 puts feature
// row 10 into trellis row 0, and a later call continues after the last row made. Frames beyond
// rowCount_ are dropped.
void ViterbiDecoder::RunStraightforward(const FeatureMatrix& features, int32_t first, int32_t end) {
  if (rowCount_ == 0) return;
  for (int32_t t = std::max(first, 0); t < std::min(end, features.rows); ++t) {
    if (framesDone_ >= rowCount_) break;
    scorer_.ResetFrame();
    Step(features.Row(t), framesDone_);
    RecordFrameStatistics(framesDone_);
    framesDone_ += 1;
  }
}

}  // namespace pelutiko
