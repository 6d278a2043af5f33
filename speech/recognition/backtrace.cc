#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

std::optional<Alignment> ViterbiDecoder::Backtrace(int32_t endNode) const {
  if (network_ == nullptr || framesDone_ == 0 || endNode < 0 ||
      static_cast<size_t>(endNode) >= network_->nodes.size()) {
    return std::nullopt;
  }
  const int32_t last = framesDone_ - 1;
  int32_t j = -1;
  for (int32_t s = kCellsPerNode - 1; s >= 0; --s) {
    if (Cell(last, kCellsPerNode * endNode + s).backPointer != -1) {
      j = kCellsPerNode * endNode + s;
      break;
    }
  }
  if (j == -1) return std::nullopt;
  Alignment alignment(static_cast<size_t>(framesDone_));
  for (int32_t i = last; i >= 0; --i) {
    const NetworkNode& node = network_->nodes[static_cast<size_t>(j / kCellsPerNode)];
    const TrellisCell cell = Cell(i, j);
    AlignmentFrame& frame = alignment[static_cast<size_t>(i)];
    frame.wordIndex = node.wordIndex;
    frame.modelId = node.modelId;
    frame.stateCode = node.modelId * 10 + j % kCellsPerNode + 2;
    frame.pathScore = cell.score;
    frame.stateScore = cell.stateScore;
    frame.frameBest = frameBest_[static_cast<size_t>(i)];
    frame.frameMean = frameMean_[static_cast<size_t>(i)];
    j = cell.backPointer;
    if (j < 0 || j >= cellsPerRow_) break;
  }
  return alignment;
}

}  // namespace pelutiko
