#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "speech/features/feature_matrix.h"
#include "speech/models/acoustic_model.h"
#include "speech/recognition/frame_scorer.h"
#include "speech/recognition/likelihood_kernel.h"
#include "speech/recognition/mixture_likelihood.h"
#include "speech/recognition/recognition_network.h"

namespace pelutiko {

// Exhaustive time-synchronous Viterbi search of one utterance through a recognition network
// of five-state HMMs (states 2, 3 and 4 emit; 1 and 5 are the entry and exit). Nothing is
// pruned: every reachable state of every node stays alive.

struct CompiledSearch;
struct ModelBlocks;

constexpr int32_t kTrellisRowLimit = 20000;  // most frames a search keeps
constexpr int32_t kCellsPerNode = 3;         // trellis cells of HMM states 2, 3, 4

struct TrellisCell {
  double score = 0.0;        // best accumulated log score of a path in this cell at this frame
  double stateScore = 0.0;   // the state's log-likelihood for this frame
  int32_t backPointer = -1;  // cell of the previous frame; -1 empty; 0 marks a live start cell in frame 0
};

// One frame of the best path, in time order.
struct AlignmentFrame {
  int32_t wordIndex = 0;
  int32_t modelId = 0;
  int32_t stateCode = 0;  // modelId * 10 + HMM state (2..4)
  double pathScore = 0.0;
  double stateScore = 0.0;
  double frameBest = 0.0;  // best state log-likelihood computed in the frame
  double frameMean = 0.0;  // mean of the state log-likelihoods computed in the frame
};
using Alignment = std::vector<AlignmentFrame>;

class ViterbiDecoder {
 public:
  ViterbiDecoder();
  ~ViterbiDecoder();
  ViterbiDecoder(const ViterbiDecoder&) = delete;
  ViterbiDecoder& operator=(const ViterbiDecoder&) = delete;

  // Neither is owned; both must outlive the search and stay unchanged from Prepare on. The
  // search only reads them: several decoders may share them, on several threads.
  void SetNetwork(const RecognitionNetwork* network) { network_ = network; }
  void SetModels(const AcousticModelSet* models) { models_ = models; }
  // The likelihood blocks of the model set, built once (BuildModelBlocks) and reused by every
  // search of that set; without them, or for another set, each Prepare builds its own.
  void SetModelBlocks(std::shared_ptr<const ModelBlocks> blocks) { modelBlocks_ = std::move(blocks); }

  // Empties the decoder and sizes the trellis for min(frameCount, kTrellisRowLimit) frames.
  // Returns false, leaving the decoder empty, without a network or model set, or when the
  // network cannot be searched: indices outside the network or the model set, or nodes
  // crossable within one frame that link into a cycle (the search would never finish the
  // frame) or into more within-frame routes than a search can follow.
  bool Prepare(int32_t frameCount);

  // Processes rows first..end-1 of the features as the next frames. Frames beyond the
  // trellis rows are not processed. Gives the same cells, frame lists, best ends, alignments
  // and scorer state as RunStraightforward, but batches the likelihoods (on a second thread
  // for long utterances) and keeps, per cell and frame, only where its best path came from:
  // the scores of the last two frames and the frames themselves, from which the backtrace
  // recomputes the scores along the best path.
  void Run(const FeatureMatrix& features, int32_t first, int32_t end);

  // The same, frame by frame through the scorer's ResetFrame and Step: the plain form of the
  // search that Run must agree with bit for bit. It keeps every value of every cell.
  //
  // A search is made by Run or by RunStraightforward (Step), not by both.
  void RunStraightforward(const FeatureMatrix& features, int32_t first, int32_t end);

  // Processes one frame (39 values) as frame t, straight from the transition and
  // likelihood rules, computing likelihoods through the scorer.
  void Step(const float* frame, int32_t t);
  // Extends a path with `score`, coming from cell `source` of frame t - 1, into `node`
  // from HMM state `from`.
  void Propagate(const float* frame, int32_t t, double score, int32_t source, int32_t node, int32_t from);

  // Position in the network's endNodes, from `first` on, of the end node whose best live
  // cell in the last processed frame scores highest (the earlier one on ties); -1 when none
  // holds a live cell or first is outside the list.
  int32_t BestEnd(int32_t first) const;

  // The best path into `endNode` (its state 4, else 3, else 2, whichever is live in the last
  // processed frame), one record per processed frame; none when no state of the node is live.
  std::optional<Alignment> Backtrace(int32_t endNode) const;

  // Releases the trellis and empties the frame lists.
  void Clear();

  // Inspection.
  int32_t FramesDone() const { return framesDone_; }
  int32_t RowCount() const { return rowCount_; }
  int32_t CellsPerRow() const { return cellsPerRow_; }
  // A cell of a processed frame; the empty cell for frames not processed. Of the frames
  // made by Run, only the last one has its scores, unless SetKeepAllScores is on (the score
  // of an earlier frame reads as 0 otherwise).
  TrellisCell Cell(int32_t row, int32_t cell) const;
  // Run keeps the scores of every frame for Cell (for tests; off by default).
  void SetKeepAllScores(bool keep) { keepAllScores_ = keep; }
  const std::vector<double>& FrameBest() const { return frameBest_; }
  const std::vector<double>& FrameMean() const { return frameMean_; }
  // The likelihoods of the last processed frame and their statistics.
  const FrameScorer& Scorer() const { return scorer_; }
  FrameScorer& Scorer() { return scorer_; }

  // Run uses a second thread for long utterances unless this is off.
  void SetWorkerThreadAllowed(bool allowed) { workerThreadAllowed_ = allowed; }

 private:
  void InitRow(int32_t row);
  void RecordFrameStatistics(int32_t row);
  void RunFast(const FeatureMatrix& features, int32_t first, int32_t frameCount);
  // The next frameCount frames, from the copies RunFast keeps.
  template <typename Slot>
  void RunFrames(int32_t frameCount);
  // Rows made by Run: the slot of a cell (-1 when empty), its source cell and likelihood.
  int32_t SlotOf(int32_t row, int32_t cell) const;
  int32_t SourceOf(int32_t row, int32_t cell, int32_t slot) const;
  double LikelihoodOf(int32_t row, int32_t cell) const;
  std::optional<Alignment> BacktraceBatched(int32_t endCell) const;

  const RecognitionNetwork* network_ = nullptr;
  const AcousticModelSet* models_ = nullptr;
  FrameScorer scorer_;
  int32_t rowCount_ = 0;
  int32_t cellsPerRow_ = 0;
  int32_t framesDone_ = 0;
  std::vector<uint8_t> rowReady_;  // row initialised to empty cells
  struct Storage;
  std::unique_ptr<Storage> storage_;  // the trellis rows
  std::vector<double> frameBest_;
  std::vector<double> frameMean_;
  std::unique_ptr<CompiledSearch> compiled_;
  std::shared_ptr<const ModelBlocks> modelBlocks_;
  bool workerThreadAllowed_ = true;
  bool keepAllScores_ = false;
};

}  // namespace pelutiko
