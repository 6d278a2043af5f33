#pragma once

#include <cstdint>
#include <vector>

#include "speech/recognition/utterance_scoring.h"

namespace pelutiko {

// How an evaluation ended.
enum class EvaluationOutcome {
  kScored,         // the expected phrase won and its alignment was scored
  kNotReady,       // no model, decoder or phrases, or the phrase index is outside the list
  kTooShort,       // fewer than 1600 samples
  kNoExpectedEnd,  // the expected phrase added no end node (no model ids)
  kUnsearchable,   // the network cannot be searched (see ViterbiDecoder::Prepare)
  kCompetitorWon,  // another candidate's end scored better in the last frame
  kNoLiveEnd,      // no candidate's end holds a live state in the last frame
};

// What the course tool shows besides the score.
struct EvaluationDetails {
  EvaluationOutcome outcome = EvaluationOutcome::kNotReady;
  std::vector<int32_t> candidates;  // phrase indices, the expected one first
  int32_t winningCandidate = -1;    // position in candidates of the best end, -1 for none
  int32_t frameCount = 0;
  AlignmentScore scoring;  // filled for kScored
};

}  // namespace pelutiko
