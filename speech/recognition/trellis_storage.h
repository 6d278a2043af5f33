#pragma once
// The decoder's trellis (internal to the decoder's files).

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

// Rows made by Run keep one slot per cell; rows made by Step keep every value.
enum RowState : uint8_t { kRowEmpty, kRowStepped, kRowBatched };

// The slot value of an empty cell. Slots of live cells are positions in the cell's list of
// predecessors (CompiledSearch::predecessors); a live cell of row 0 holds 0.
template <typename Slot>
constexpr Slot kEmptySlot = static_cast<Slot>(-1);

struct ViterbiDecoder::Storage {
  // Rows made by Step: every value of every cell, allocated by the first Step.
  std::vector<double> scores;
  std::vector<double> stateScores;
  std::vector<int32_t> backPointers;

  // Rows made by Run: the slots of every row, the scores of the row being made and of the
  // one before it (alternating by the row's parity), and the frames, from which the
  // backtrace recomputes the likelihoods along the best path.
  std::unique_ptr<uint8_t[]> slots;  // rows x cells x slot bytes
  std::vector<double> rowScores;     // 2 x cells
  std::unique_ptr<float[]> frames;   // rows x 39
  std::vector<double> keptScores;    // rows x cells, only with SetKeepAllScores
};

// The slot at `index` of a slot array of `bytes` bytes per slot; -1 for an empty cell.
inline int32_t ReadSlot(const uint8_t* slots, int32_t bytes, size_t index) {
  switch (bytes) {
    case 1:
      return slots[index] == kEmptySlot<uint8_t> ? -1 : slots[index];
    case 2: {
      uint16_t value;
      std::memcpy(&value, slots + 2 * index, sizeof value);
      return value == kEmptySlot<uint16_t> ? -1 : value;
    }
    default: {
      int32_t value;
      std::memcpy(&value, slots + 4 * index, sizeof value);
      return value;
    }
  }
}

}  // namespace pelutiko
