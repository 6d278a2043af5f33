/*
 * Manages one search from set-up to result: it checks the network, sizes the trellis, and reads
 * back cells and the best end node. Prepare must succeed before Run does any work, since it
 * compiles the search and sets the row count; framesDone_ then tells how many rows are filled.
 * Rows come in two forms, told apart by rowReady_: stepped rows store each cell whole, while
 * batched rows store a slot per cell, from which the source cell and the likelihood are worked out
 * on demand.
 */
#include "speech/recognition/viterbi_decoder.h"

#include <algorithm>

#include "speech/recognition/compiled_search.h"
#include "speech/recognition/trellis_storage.h"

namespace pelutiko {

ViterbiDecoder::ViterbiDecoder() = default;
ViterbiDecoder::~ViterbiDecoder() = default;

void ViterbiDecoder::Clear() {
  storage_.reset();
  compiled_.reset();
  rowReady_.clear();
  rowReady_.shrink_to_fit();
  frameBest_.clear();
  frameBest_.shrink_to_fit();
  frameMean_.clear();
  frameMean_.shrink_to_fit();
  rowCount_ = 0;
  cellsPerRow_ = 0;
  framesDone_ = 0;
}

bool ViterbiDecoder::Prepare(int32_t frameCount) {
  if (network_ == nullptr || models_ == nullptr) return false;
  Clear();
  if (!NetworkIsValid(*network_, *models_) || HasWithinFrameCycle(*network_, *models_)) return false;
  auto compiled = CompileSearch(*network_, *models_, modelBlocks_);
  if (!compiled) return false;
  // The rows themselves are allocated by the first Run or Step.
  storage_ = std::make_unique<Storage>();
  compiled_ = std::move(compiled);
  scorer_.Bind(models_);
  rowCount_ = std::clamp<int32_t>(frameCount, 0, kTrellisRowLimit);
  cellsPerRow_ = static_cast<int32_t>(network_->nodes.size()) * kCellsPerNode;
  rowReady_.assign(static_cast<size_t>(rowCount_), kRowEmpty);
  // Sized by the unclamped frameCount, so these lists can be longer than the trellis: 25000 frames
  // give 25000 entries here but 20000 rows. A negative count gives empty lists.
  frameBest_.assign(static_cast<size_t>(std::max(frameCount, 0)), 0.0);
  frameMean_.assign(static_cast<size_t>(std::max(frameCount, 0)), 0.0);
  return true;
}

// Rows lie one after another, cellsPerRow_ entries each: with 4 nodes a row has 12 cells, and cell
// 5 of row 2 is entry 2 * 12 + 5 = 29.
int32_t ViterbiDecoder::SlotOf(int32_t row, int32_t cell) const {
  const size_t index =
      static_cast<size_t>(row) * static_cast<size_t>(cellsPerRow_) + static_cast<size_t>(cell);
  return ReadSlot(storage_->slots.get(), compiled_->slotBytes, index);
}

// A slot counts from the start of the cell's own stretch of the predecessor list, so callers must
// rule out -1 first. Row 0 has no earlier frame to look up.
int32_t ViterbiDecoder::SourceOf(int32_t row, int32_t cell, int32_t slot) const {
  if (row == 0) return 0;
  return compiled_
      ->predecessors[static_cast<size_t>(compiled_->predecessorBegin[static_cast<size_t>(cell)] + slot)];
}

double ViterbiDecoder::LikelihoodOf(int32_t row, int32_t cell) const {
  const int32_t distribution = compiled_->cellDistribution[static_cast<size_t>(cell)];
  const StateDistribution& state =
      models_->states[static_cast<size_t>(compiled_->stateIndex[static_cast<size_t>(distribution)])];
  return MixtureLogLikelihood(state, storage_->frames.get() + static_cast<size_t>(row) * kModelDimension);
}

TrellisCell ViterbiDecoder::Cell(int32_t row, int32_t cell) const {
  if (row < 0 || row >= rowCount_ || !rowReady_[static_cast<size_t>(row)] || cell < 0 ||
      cell >= cellsPerRow_) {
    return TrellisCell{};
  }
  const size_t i = static_cast<size_t>(row) * static_cast<size_t>(cellsPerRow_) + static_cast<size_t>(cell);
  if (rowReady_[static_cast<size_t>(row)] == kRowStepped)
    return TrellisCell{storage_->scores[i], storage_->stateScores[i], storage_->backPointers[i]};
  const int32_t slot = SlotOf(row, cell);
  if (slot < 0) return TrellisCell{};
  double score = 0.0;
  if (!storage_->keptScores.empty()) {
    score = storage_->keptScores[i];
  } else if (row == framesDone_ - 1) {
    // Parity picks the half of the two-row score buffer: row 7 reads half 1, the same half that
    // served row 5.
    score = storage_->rowScores[static_cast<size_t>(row & 1) * static_cast<size_t>(cellsPerRow_) +
                                static_cast<size_t>(cell)];
  }
  return TrellisCell{score, LikelihoodOf(row, cell), SourceOf(row, cell, slot)};
}

void ViterbiDecoder::Run(const FeatureMatrix& features, int32_t first, int32_t end) {
  if (rowCount_ == 0) return;
  if (framesDone_ > 0 && rowReady_[static_cast<size_t>(framesDone_ - 1)] == kRowStepped) return;
  first = std::max(first, 0);
  end = std::min(end, features.rows);
  // Limits the work to the rows still free after framesDone_: with 100 rows and 90 done, a request
  // for 30 frames processes 10.
  const int32_t count = std::min(end - first, rowCount_ - framesDone_);
  if (count <= 0) return;
  RunFast(features, first, count);
}

int32_t ViterbiDecoder::BestEnd(int32_t first) const {
  if (network_ == nullptr || framesDone_ == 0 || first < 0) return -1;
  const int32_t r = framesDone_ - 1;
  const bool batched = rowReady_[static_cast<size_t>(r)] == kRowBatched;
  const double* lastScores =
      batched ? storage_->rowScores.data() + static_cast<size_t>(r & 1) * static_cast<size_t>(cellsPerRow_)
              : nullptr;
  int32_t winner = -1;
  double winnerScore = 0.0;
  const auto& ends = network_->endNodes;
  for (size_t k = static_cast<size_t>(first); k < ends.size(); ++k) {
    const int32_t node = ends[k];
    if (node < 0 || static_cast<size_t>(node) >= network_->nodes.size()) continue;
    // Here 0 doubles as "no live cell yet", so the first live score is taken even when it is
    // negative and could not exceed 0.
    double e = 0.0;
    for (int32_t s = 0; s < kCellsPerNode; ++s) {
      const int32_t c = kCellsPerNode * node + s;
      double score = 0.0;
      if (batched) {
        if (SlotOf(r, c) < 0) continue;
        score = lastScores[c];
      } else {
        const TrellisCell cell = Cell(r, c);
        if (cell.backPointer == -1) continue;
        score = cell.score;
      }
      if (e == 0.0 || score > e) e = score;
    }
    if (e == 0.0) continue;  // no live cell (a score of exactly 0 counts as none)
    if (winner == -1 || e > winnerScore) {
      winner = static_cast<int32_t>(k);
      winnerScore = e;
    }
  }
  return winner;
}

}  // namespace pelutiko
