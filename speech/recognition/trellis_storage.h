#pragma once
// The decoder's trellis rows (internal to the decoder's files).

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

// Plain storage that may be large: aligned for the kernels and, when big, to huge pages.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using RawArray = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
inline RawArray<T> AllocateRaw(size_t count) {
  constexpr size_t kHugePage = size_t{2} << 20;
  size_t bytes = std::max<size_t>(count * sizeof(T), 64);
  const size_t alignment = bytes >= kHugePage ? kHugePage : 64;
  bytes = (bytes + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, bytes);
#ifdef MADV_HUGEPAGE
  if (p != nullptr && alignment == kHugePage) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return RawArray<T>(static_cast<T*>(p));
}

// Rows made by Run take their state scores from the likelihood table of the run; rows made
// by Step keep their own.
enum RowState : uint8_t { kRowEmpty, kRowStepped, kRowBatched };

struct ViterbiDecoder::Storage {
  size_t cellCount = 0;
  RawArray<double> scores;
  RawArray<int32_t> backPointers;
  RawArray<double> stateScores;     // allocated by the first Step
  std::vector<double> likelihoods;  // row x compact distribution, filled by Run
};

}  // namespace pelutiko
