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
  auto compiled = CompileSearch(*network_, *models_);
  if (!compiled) return false;
  const int32_t rows = std::clamp<int32_t>(frameCount, 0, kTrellisRowLimit);
  const int32_t cells = static_cast<int32_t>(network_->nodes.size()) * kCellsPerNode;
  auto storage = std::make_unique<Storage>();
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cells);
  storage->cellCount = total;
  storage->scores = AllocateRaw<double>(total);
  storage->backPointers = AllocateRaw<int32_t>(total);
  if (!storage->scores || !storage->backPointers) return false;
  storage_ = std::move(storage);
  compiled_ = std::move(compiled);
  scorer_.Bind(models_);
  rowCount_ = rows;
  cellsPerRow_ = cells;
  rowReady_.assign(static_cast<size_t>(rows), 0);
  frameBest_.assign(static_cast<size_t>(std::max(frameCount, 0)), 0.0);
  frameMean_.assign(static_cast<size_t>(std::max(frameCount, 0)), 0.0);
  return true;
}

TrellisCell ViterbiDecoder::Cell(int32_t row, int32_t cell) const {
  if (row < 0 || row >= rowCount_ || !rowReady_[static_cast<size_t>(row)] || cell < 0 ||
      cell >= cellsPerRow_) {
    return TrellisCell{};
  }
  const size_t i = static_cast<size_t>(row) * static_cast<size_t>(cellsPerRow_) + static_cast<size_t>(cell);
  if (rowReady_[static_cast<size_t>(row)] == kRowStepped)
    return TrellisCell{storage_->scores[i], storage_->stateScores[i], storage_->backPointers[i]};
  // A batched row holds scores of live cells only.
  if (storage_->backPointers[i] == -1) return TrellisCell{};
  const size_t distributions = compiled_->stateIndex.size();
  return TrellisCell{
      storage_->scores[i],
      storage_->likelihoods[static_cast<size_t>(row) * distributions +
                            static_cast<size_t>(compiled_->cellDistribution[static_cast<size_t>(cell)])],
      storage_->backPointers[i]};
}

void ViterbiDecoder::Run(const FeatureMatrix& features, int32_t first, int32_t end) {
  if (rowCount_ == 0) return;
  first = std::max(first, 0);
  end = std::min(end, features.rows);
  const int32_t count = std::min(end - first, rowCount_ - framesDone_);
  if (count <= 0) return;
  RunFast(features, first, count);
}

int32_t ViterbiDecoder::BestEnd(int32_t first) const {
  if (network_ == nullptr || framesDone_ == 0 || first < 0) return -1;
  const int32_t r = framesDone_ - 1;
  int32_t winner = -1;
  double winnerScore = 0.0;
  const auto& ends = network_->endNodes;
  for (size_t k = static_cast<size_t>(first); k < ends.size(); ++k) {
    const int32_t node = ends[k];
    if (node < 0 || static_cast<size_t>(node) >= network_->nodes.size()) continue;
    double e = 0.0;
    for (int32_t s = 0; s < kCellsPerNode; ++s) {
      const TrellisCell cell = Cell(r, kCellsPerNode * node + s);
      if (cell.backPointer == -1) continue;
      if (e == 0.0 || cell.score > e) e = cell.score;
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
