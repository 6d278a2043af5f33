// The batched search: every likelihood of a stretch of frames first (on a second thread for
// long utterances), then the transitions along the compiled arcs.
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

void ViterbiDecoder::RunFast(const FeatureMatrix& features, int32_t first, int32_t frameCount) {
  const CompiledSearch& compiled = *compiled_;
  const size_t distributions = compiled.stateIndex.size();
  const size_t termCount = static_cast<size_t>(compiled.blockCount) * kLanes;

  // All likelihoods of the run, frame by frame. Long runs share the work with a second
  // thread, block by block; each value is computed exactly as on one thread.
  std::vector<double>& table = storage_->likelihoods;
  if (table.empty()) table.resize(static_cast<size_t>(rowCount_) * distributions);
  double* const likelihoods = table.data() + static_cast<size_t>(framesDone_) * distributions;
  constexpr int32_t kFramesPerBlock = 8;
  const int32_t blockTotal = (frameCount + kFramesPerBlock - 1) / kFramesPerBlock;
  std::atomic<int32_t> nextBlock{0};
  std::unique_ptr<std::atomic<uint8_t>[]> blockReady(
      new std::atomic<uint8_t>[static_cast<size_t>(blockTotal)]);
  for (int32_t b = 0; b < blockTotal; ++b)
    blockReady[static_cast<size_t>(b)].store(0, std::memory_order_relaxed);
  auto computeBlock = [&](int32_t b, std::vector<float>& terms) {
    const int32_t begin = b * kFramesPerBlock;
    const int32_t stop = std::min(frameCount, begin + kFramesPerBlock);
    for (int32_t f = begin; f < stop; ++f)
      EvaluateFrameLikelihoods(compiled, features.Row(first + f), terms.data(),
                               likelihoods + static_cast<size_t>(f) * distributions);
    blockReady[static_cast<size_t>(b)].store(1, std::memory_order_release);
  };
  auto claimAndCompute = [&](std::vector<float>& terms) {
    const int32_t b = nextBlock.fetch_add(1, std::memory_order_relaxed);
    if (b >= blockTotal) return false;
    computeBlock(b, terms);
    return true;
  };

  std::thread worker;
  constexpr int32_t kWorkerMinimumFrames = 64;
  if (workerThreadAllowed_ && frameCount >= kWorkerMinimumFrames && std::thread::hardware_concurrency() > 1) {
    try {
      worker = std::thread([&] {
        std::vector<float> terms(termCount);
        while (claimAndCompute(terms)) {
        }
      });
    } catch (...) {
      // No second thread: this one does all the work.
    }
  }
  std::vector<float> terms(termCount);

  // The frame statistics count each distribution once per frame, in the order of its first
  // request, except a likelihood of exactly 0.0, which the plain search never caches and so
  // counts at every request. Which distributions are asked for, in which order and how
  // often depends only on which cells are live, so once a row is live exactly where the row
  // before it was, the requests of every later frame are those of the last one recorded.
  std::vector<int32_t> order;  // distinct distributions in order of first request
  order.reserve(distributions);
  std::vector<int32_t> requestCount(distributions, 0);
  bool requestsSettled = false;
  double* const scores = storage_->scores.get();
  int32_t* const backPointers = storage_->backPointers.get();
  const size_t cells = static_cast<size_t>(cellsPerRow_);
  const CompiledSearch::Arc* const arcs = compiled.arcs.data();
  const float* const adds = compiled.adds.data();
  double best = kLogZero;
  double total = 0.0;
  int32_t evaluations = 0;

  for (int32_t f = 0; f < frameCount; ++f) {
    const int32_t block = f / kFramesPerBlock;
    while (!blockReady[static_cast<size_t>(block)].load(std::memory_order_acquire)) {
      if (!claimAndCompute(terms)) std::this_thread::yield();
    }
    const double* lik = likelihoods + static_cast<size_t>(f) * distributions;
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
    double* const score = scores + static_cast<size_t>(t) * cells;
    int32_t* const backPointer = backPointers + static_cast<size_t>(t) * cells;
    // Only the back pointers mark the row empty; scores are written on first entry.
    std::fill_n(backPointer, cells, -1);
    if (t == 0) std::fill_n(score, cells, 0.0);
    rowReady_[static_cast<size_t>(t)] = kRowBatched;
    if (t == 0) {
      for (int32_t s : network_->startNodes) {
        const size_t c = static_cast<size_t>(kCellsPerNode) * static_cast<size_t>(s);
        const double e = request(compiled.cellDistribution[c]);
        score[c] += e;
        backPointer[c] = 0;
      }
    } else if (rowReady_[static_cast<size_t>(t - 1)] != kRowEmpty) {
      const double* const previousScore = score - cells;
      const int32_t* const previousBack = backPointer - cells;
      // One loop that records the requests and one that does not, without a test per arc.
      auto propagate = [&](auto recording) {
        for (size_t i = 0; i < cells; ++i) {
          if (previousBack[i] == -1) continue;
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
            if (backPointer[c] == -1 || candidate > score[c]) {
              score[c] = candidate;
              backPointer[c] = static_cast<int32_t>(i);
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
        const int32_t* const previous = backPointer - cells;
        for (size_t i = 0; i < cells && same; ++i) same = (backPointer[i] == -1) == (previous[i] == -1);
        requestsSettled = same;
      }
    }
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
  if (worker.joinable()) worker.join();

  // Leave the scorer as the plain search leaves it: with the values of the last frame.
  scorer_.ResetFrame();
  const double* lik = likelihoods + static_cast<size_t>(frameCount - 1) * distributions;
  for (int32_t d : order) scorer_.SetCachedScore(compiled.stateIndex[static_cast<size_t>(d)], lik[d]);
  scorer_.SetFrameStatistics(best, total, evaluations);
}

}  // namespace pelutiko
