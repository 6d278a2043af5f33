// The batched search: the likelihoods of blocks of frames first (a second thread works ahead
// for long utterances, through a ring of blocks), then the transitions along the compiled
// arcs. Per cell and frame the trellis keeps one slot (where the best path came from); the
// scores of only two frames are kept.
#include <algorithm>
#include <atomic>
#include <thread>
#include <type_traits>

#include "speech/recognition/compiled_search.h"
#include "speech/recognition/likelihood_blocks.h"
#include "speech/recognition/mixture_likelihood.h"
#include "speech/recognition/trellis_storage.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

namespace {

constexpr int32_t kFramesPerBlock = kKernelFrames;  // frames of likelihoods computed together
constexpr int32_t kRingBlocks = 16;  // blocks of likelihoods computed ahead at most
constexpr int32_t kWorkerMinimumFrames = 64;

}  // namespace

void ViterbiDecoder::RunFast(const FeatureMatrix& features, int32_t first, int32_t frameCount) {
  Storage& storage = *storage_;
  const size_t cells = static_cast<size_t>(cellsPerRow_);
  const int32_t slotBytes = compiled_->slotBytes;
  if (!storage.slots) {
    // Uninitialised: each row is filled when it is made, so untouched rows cost nothing.
    storage.slots = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(rowCount_) * cells *
                                                              static_cast<size_t>(slotBytes));
    storage.frames =
        std::make_unique_for_overwrite<float[]>(static_cast<size_t>(rowCount_) * kModelDimension);
    storage.rowScores.assign(2 * cells, 0.0);
  }
  if (keepAllScores_ && storage.keptScores.empty())
    storage.keptScores.assign(static_cast<size_t>(rowCount_) * cells, 0.0);
  for (int32_t f = 0; f < frameCount; ++f) {
    std::copy_n(features.Row(first + f), kModelDimension,
                storage.frames.get() + static_cast<size_t>(framesDone_ + f) * kModelDimension);
  }
  switch (slotBytes) {
    case 1:
      RunFrames<uint8_t>(frameCount);
      break;
    case 2:
      RunFrames<uint16_t>(frameCount);
      break;
    default:
      RunFrames<int32_t>(frameCount);
      break;
  }
}

template <typename Slot>
void ViterbiDecoder::RunFrames(int32_t frameCount) {
  const CompiledSearch& compiled = *compiled_;
  Storage& storage = *storage_;
  const size_t distributions = compiled.stateIndex.size();
  constexpr Slot kEmpty = kEmptySlot<Slot>;

  // Likelihoods block by block into a ring. Whoever claims a block computes it, each value
  // exactly as on one thread. A block is claimed only when its place in the ring is free
  // (the blocks this thread has finished with). The worker claims the next block whenever
  // there is room; this thread computes the block it needs when nobody has claimed it, and
  // while the worker is still on it, computes the blocks after it instead of waiting.
  const int32_t blockTotal = (frameCount + kFramesPerBlock - 1) / kFramesPerBlock;
  const int32_t ringBlocks = std::min(kRingBlocks, blockTotal);
  const size_t blockValues = static_cast<size_t>(kFramesPerBlock) * distributions;
  std::vector<double> ring(static_cast<size_t>(ringBlocks) * blockValues);
  std::unique_ptr<std::atomic<int32_t>[]> readyBlock(
      new std::atomic<int32_t>[static_cast<size_t>(ringBlocks)]);
  for (int32_t r = 0; r < ringBlocks; ++r)
    readyBlock[static_cast<size_t>(r)].store(-1, std::memory_order_relaxed);
  std::atomic<int32_t> nextBlock{0};
  std::atomic<int32_t> consumedBlocks{0};
  const float* const frames = storage.frames.get() + static_cast<size_t>(framesDone_) * kModelDimension;
  auto computeBlock = [&](int32_t b, LikelihoodSpace& space) {
    std::atomic<int32_t>& ready = readyBlock[static_cast<size_t>(b % ringBlocks)];
    const int32_t begin = b * kFramesPerBlock;
    EvaluateBlockLikelihoods(compiled, frames + static_cast<size_t>(begin) * kModelDimension,
                             std::min(frameCount - begin, kFramesPerBlock), space,
                             ring.data() + static_cast<size_t>(b % ringBlocks) * blockValues);
    ready.store(b, std::memory_order_release);
    ready.notify_all();
  };
  // Claims block b if nobody has and its place in the ring is free (blocks before
  // `consumed` are finished with).
  auto claim = [&](int32_t b, int32_t consumed) {
    return b < blockTotal && b - consumed < ringBlocks &&
           nextBlock.compare_exchange_strong(b, b + 1, std::memory_order_relaxed);
  };

  std::thread worker;
  if (workerThreadAllowed_ && frameCount >= kWorkerMinimumFrames && std::thread::hardware_concurrency() > 1) {
    try {
      worker = std::thread([&] {
        LikelihoodSpace space;
        for (;;) {
          const int32_t b = nextBlock.load(std::memory_order_relaxed);
          if (b >= blockTotal) return;
          const int32_t consumed = consumedBlocks.load(std::memory_order_acquire);
          if (claim(b, consumed)) {
            computeBlock(b, space);
          } else if (b - consumed >= ringBlocks) {
            consumedBlocks.wait(consumed, std::memory_order_acquire);
          }
        }
      });
    } catch (...) {
      // No second thread: this one does all the work.
    }
  }
  LikelihoodSpace space;
  // The frame statistics count each distribution once per frame, in the order of its first
  // request, except a likelihood of exactly 0.0, which the plain search never caches and so
  // counts at every request. Which distributions are asked for, in which order and how
  // often depends only on which cells are live, so once a row is live exactly where the row
  // before it was, the requests of every later frame are those of the last one recorded.
  std::vector<int32_t> order;  // distinct distributions in order of first request
  order.reserve(distributions);
  std::vector<int32_t> requestCount(distributions, 0);
  bool requestsSettled = false;
  Slot* const slots = reinterpret_cast<Slot*>(storage.slots.get());
  const size_t cells = static_cast<size_t>(cellsPerRow_);
  const CompiledSearch::Arc* const arcs = compiled.arcs.data();
  const float* const adds = compiled.adds.data();
  double best = kLogZero;
  double total = 0.0;
  int32_t evaluations = 0;
  const double* lik = nullptr;

  for (int32_t f = 0; f < frameCount; ++f) {
    const int32_t block = f / kFramesPerBlock;
    if (f % kFramesPerBlock == 0) {
      if (block > 0) {
        consumedBlocks.store(block, std::memory_order_release);
        consumedBlocks.notify_all();
      }
      std::atomic<int32_t>& ready = readyBlock[static_cast<size_t>(block % ringBlocks)];
      for (int32_t seen = ready.load(std::memory_order_acquire); seen != block;
           seen = ready.load(std::memory_order_acquire)) {
        const int32_t b = nextBlock.load(std::memory_order_relaxed);
        if (claim(b, block)) {
          computeBlock(b, space);
        } else if (b > block) {
          // The worker has this block and every free place after it: wait for the block.
          ready.wait(seen, std::memory_order_acquire);
        }
      }
    }
    lik = ring.data() + static_cast<size_t>(block % ringBlocks) * blockValues +
          static_cast<size_t>(f % kFramesPerBlock) * distributions;
    const bool record = !requestsSettled;
    if (record) {
      for (int32_t d : order) requestCount[static_cast<size_t>(d)] = 0;
      order.clear();
    }
    auto request = [&](int32_t d) {
      if (record && requestCount[static_cast<size_t>(d)]++ == 0) order.push_back(d);
      return lik[d];
    };

    const int32_t t = framesDone_;
    double* const score = storage.rowScores.data() + static_cast<size_t>(t & 1) * cells;
    Slot* const slot = slots + static_cast<size_t>(t) * cells;
    // Only the slots mark the row empty; scores are written on first entry.
    std::fill_n(slot, cells, kEmpty);
    if (t == 0) std::fill_n(score, cells, 0.0);
    rowReady_[static_cast<size_t>(t)] = kRowBatched;
    if (t == 0) {
      for (int32_t s : network_->startNodes) {
        const size_t c = static_cast<size_t>(kCellsPerNode) * static_cast<size_t>(s);
        const double e = request(compiled.cellDistribution[c]);
        score[c] += e;
        slot[c] = 0;
      }
    } else if (rowReady_[static_cast<size_t>(t - 1)] != kRowEmpty) {
      const double* const previousScore = storage.rowScores.data() + static_cast<size_t>((t - 1) & 1) * cells;
      const Slot* const previousSlot = slot - cells;
      // One loop that records the requests and one that does not, without a test per arc.
      auto propagate = [&](auto recording) {
        for (size_t i = 0; i < cells; ++i) {
          if (previousSlot[i] == kEmpty) continue;
          const double from = previousScore[i];
          for (int32_t k = compiled.arcBegin[i]; k < compiled.arcBegin[i + 1]; ++k) {
            const CompiledSearch::Arc& arc = arcs[k];
            double acc = from;
            for (int32_t j = 0; j < arc.addCount; ++j) acc = acc + adds[arc.addBegin + j];
            if constexpr (decltype(recording)::value) {
              if (requestCount[static_cast<size_t>(arc.distribution)]++ == 0)
                order.push_back(arc.distribution);
            }
            const double e = lik[arc.distribution];
            const size_t c = static_cast<size_t>(arc.target);
            const double candidate = acc + e;
            if (slot[c] == kEmpty || candidate > score[c]) {
              score[c] = candidate;
              slot[c] = static_cast<Slot>(arc.slot);
            }
          }
        }
      };
      if (record) {
        propagate(std::true_type{});
      } else {
        propagate(std::false_type{});
      }
      if (record && t >= 2) {
        bool same = true;
        for (size_t i = 0; i < cells && same; ++i) same = (slot[i] == kEmpty) == (previousSlot[i] == kEmpty);
        requestsSettled = same;
      }
    }
    if (!storage.keptScores.empty())
      std::copy_n(score, cells, storage.keptScores.data() + static_cast<size_t>(t) * cells);
    best = kLogZero;
    total = 0.0;
    evaluations = 0;
    for (int32_t d : order) {
      const double e = lik[d];
      evaluations += e == 0.0 ? requestCount[static_cast<size_t>(d)] : 1;
      total += e;
      if (e > best) best = e;
    }
    frameBest_[static_cast<size_t>(t)] = best;
    frameMean_[static_cast<size_t>(t)] = evaluations > 0 ? total / evaluations : 0.0;
    framesDone_ += 1;
  }
  consumedBlocks.store(blockTotal, std::memory_order_release);
  consumedBlocks.notify_all();
  if (worker.joinable()) worker.join();

  // Leave the scorer as the plain search leaves it: with the values of the last frame.
  scorer_.ResetFrame();
  for (int32_t d : order) scorer_.SetCachedScore(compiled.stateIndex[static_cast<size_t>(d)], lik[d]);
  scorer_.SetFrameStatistics(best, total, evaluations);
}

}  // namespace pelutiko
