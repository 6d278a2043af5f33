#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pelutiko {

// The unit's acoustic model set: five-state left-to-right HMMs (states 1 and 5 do not emit)
// whose emitting states 2..4 point to Gaussian mixtures over 39-value feature frames.
//
// Model ids, state indices and transition indices are plain indices into the lists below.
// A set filled by LoadAcousticModel has every one of them inside its list, so readers may
// index without checking. A loaded set is never changed by the search: one set can serve
// several searches on several threads.

constexpr int32_t kModelDimension = 39;  // values per feature frame and per mean/variance vector
constexpr int32_t kHmmStateCount = 5;    // HMM states 1..5
constexpr int32_t kEmittingStateCount = 3;
constexpr int32_t kModelLabelSize = 20;  // label bytes of a record in the model file
constexpr float kModelLogZero = -1e10f;  // the engine's logarithm of zero

struct TransitionMatrix {
  std::array<char, kModelLabelSize> label{};  // ignored by the engine
  // logProb[from - 1][to - 1]: natural logarithm of the probability of going from HMM state
  // `from` to HMM state `to` (both 1..5); kModelLogZero where the probability is 0.
  std::array<std::array<float, kHmmStateCount>, kHmmStateCount> logProb{};
};

// A Gaussian mixture with diagonal covariances. Component m's mean is the 39 floats at
// means[m * 39], its variances the 39 floats at variances[m * 39].
struct StateDistribution {
  std::array<char, kModelLabelSize> label{};  // ignored by the engine
  int32_t mixtureCount = 0;
  std::vector<float> means;      // mixtureCount * 39
  std::vector<float> variances;  // mixtureCount * 39
  std::vector<float> weights;    // mixtureCount, linear
  std::vector<float> gconsts;    // mixtureCount

  const float* Mean(int32_t m) const { return means.data() + static_cast<size_t>(m) * kModelDimension; }
  const float* Variance(int32_t m) const {
    return variances.data() + static_cast<size_t>(m) * kModelDimension;
  }
};

struct HmmDefinition {
  // Zero-terminated name as stored, double quotes included ("sil"); all zeros when the file
  // carries no names. A stored name of 20 non-zero bytes has no terminator: use HmmName.
  std::array<char, kModelLabelSize> name{};
  std::array<int32_t, kEmittingStateCount> stateIndex{};  // states of HMM states 2, 3, 4
  int32_t transitionIndex = 0;
};

// The name of a model up to its zero byte (at most 20 bytes).
std::string_view HmmName(const HmmDefinition& model);

struct AcousticModelSet {
  int32_t silenceId = 0;
  int32_t shortPauseId = 0;
  int32_t backgroundId = 0;
  bool hasNames = false;
  std::vector<StateDistribution> states;
  std::vector<TransitionMatrix> transitions;
  std::vector<HmmDefinition> models;
};

// Special model names as stored, quotes included.
inline constexpr std::string_view kSilenceModelName = "\"sil\"";
inline constexpr std::string_view kShortPauseModelName = "\"sp\"";
inline constexpr std::string_view kBackgroundModelName = "\"bghmm\"";

// Fills `set` from the model file at `path` (read whole, with one read). Fails, with the
// reason, when the file cannot be read or is not well formed: too short for its counts,
// negative counts, indices outside the lists or (with names) no silence or short-pause
// model. On a failure the lists are empty; the ids and hasNames may have changed.
Status LoadAcousticModel(AcousticModelSet& set, const char* path);

// The same from a file already in memory.
Status ParseAcousticModel(AcousticModelSet& set, std::span<const uint8_t> file);

// Empties states, transitions and models; the ids and hasNames stay.
void ClearAcousticModel(AcousticModelSet& set);

}  // namespace pelutiko
