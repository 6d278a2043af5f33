/*
 * Turns the bytes of a model file into an AcousticModelSet whose indices have been checked against
 * its lists. One reader walks the file forward: a 12-byte header, then transitions, states and
 * models, and last the three special ids. Model records are checked against the two lists filled
 * before them, so the stages cannot be swapped. A stage asks the reader whether its records fit
 * before it sizes a list, which is why many later reads ignore their result. The first failure
 * ends the chain with its reason, and the caller then sees empty lists.
 */
#include "speech/models/acoustic_model.h"

#include <cmath>
#include <cstring>

#include "speech/models/byte_reader.h"

namespace pelutiko {

namespace {

constexpr size_t kTransitionRecordSize = kModelLabelSize + 4 * kHmmStateCount * kHmmStateCount;  // 120
// Weight, gconst and 39 (mean, variance) pairs per component.
constexpr size_t kComponentFileSize = 4 + 4 + 8 * kModelDimension;
// Three state indices and one transition index of 4 bytes each; the name, when there is one, is
// counted separately.
constexpr size_t kModelIndexSize = 16;

// The result is false in every case, so a parse step can store its reason and stop in one return
// statement. A null reason drops the text.
bool Refuse(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

// Probabilities become natural logarithms once, so the search only adds. A probability of
// 0, a negative one or one that is not a number becomes the log-zero value.
float TransitionLog(float probability) {
  // The smallest positive float has a logarithm of about -103, so a real probability never comes
  // near the -1e10 used for zero. A probability of 1 gives 0, and 0.5 gives about -0.693.
  if (probability > 0.0f) return static_cast<float>(std::log(static_cast<double>(probability)));
  return kModelLogZero;
}

// Transition records have a fixed size, so one check covers them all: a count of 2 needs 240
// bytes. It comes before the resize so that a count the file cannot back allocates nothing, and it
// lets the reads below go unchecked.
bool ReadTransitions(ByteReader& reader, int32_t count, AcousticModelSet& set, std::string* reason) {
  if (!reader.Holds(static_cast<uint64_t>(count), kTransitionRecordSize)) {
    return Refuse(reason, "file too short for its " + std::to_string(count) + " transition records");
  }
  set.transitions.resize(static_cast<size_t>(count));
  for (TransitionMatrix& matrix : set.transitions) {
    reader.ReadBytes(matrix.label.data(), matrix.label.size());
    // The 25 values are stored row by row, with all five targets of one source state together.
    for (auto& row : matrix.logProb) {
      for (float& entry : row) {
        float probability = 0.0f;
        reader.ReadFloat(probability);
        entry = TransitionLog(probability);
      }
    }
  }
  return true;
}

// State records vary in length with their mixture count, so the check up front uses only the 24
// bytes each record must have, and every record is checked again as it is reached.
bool ReadStates(ByteReader& reader, int32_t count, AcousticModelSet& set, std::string* reason) {
  // Every state record needs at least its label and mixture count.
  if (!reader.Holds(static_cast<uint64_t>(count), kModelLabelSize + 4)) {
    return Refuse(reason, "file too short for its " + std::to_string(count) + " state records");
  }
  set.states.resize(static_cast<size_t>(count));
  for (int32_t s = 0; s < count; ++s) {
    StateDistribution& state = set.states[static_cast<size_t>(s)];
    // The count check above assumed empty records; earlier mixtures may have used those bytes.
    if (!reader.ReadBytes(state.label.data(), state.label.size()) || !reader.ReadInt32(state.mixtureCount)) {
      return Refuse(reason, "file too short for state record " + std::to_string(s));
    }
    const int32_t mixtures = state.mixtureCount;
    // The sign is tested before the cast below, where -1 would turn into 2^64 - 1. A count of 0 is
    // accepted and leaves the four vectors empty.
    if (mixtures < 0) {
      return Refuse(reason, "state " + std::to_string(s) + " has a negative mixture count");
    }
    // Covers all floats of this state at once, 320 bytes per component, so the loops below need no
    // checks of their own.
    if (!reader.Holds(static_cast<uint64_t>(mixtures), kComponentFileSize)) {
      return Refuse(reason, "file too short for the " + std::to_string(mixtures) +
                                " mixture components of state " + std::to_string(s));
    }
    const auto m = static_cast<size_t>(mixtures);
    state.weights.resize(m);
    state.gconsts.resize(m);
    state.means.resize(m * kModelDimension);
    state.variances.resize(m * kModelDimension);
    // All weights come first, then all gconsts, and only then the pairs. Reading them component by
    // component would mix up the values.
    for (float& weight : state.weights) reader.ReadFloat(weight);
    for (float& gconst : state.gconsts) reader.ReadFloat(gconst);
    // The file interleaves mean and variance per dimension; memory keeps two vectors.
    for (size_t i = 0; i < m * kModelDimension; ++i) {
      // The index i is component * 39 + dimension, so i = 41 is dimension 2 of component 1, which
      // is the layout Mean and Variance rely on.
      reader.ReadFloat(state.means[i]);
      reader.ReadFloat(state.variances[i]);
    }
  }
  return true;
}

// Needs hasNames, states and transitions to be filled already: the first sets the record size, 36
// bytes with a name and 16 without, and the other two bound the indices.
bool ReadModels(ByteReader& reader, int32_t count, AcousticModelSet& set, std::string* reason) {
  const size_t recordSize = (set.hasNames ? kModelLabelSize : 0) + kModelIndexSize;
  if (!reader.Holds(static_cast<uint64_t>(count), recordSize)) {
    return Refuse(reason, "file too short for its " + std::to_string(count) + " model records");
  }
  set.models.resize(static_cast<size_t>(count));
  const auto stateCount = static_cast<int64_t>(set.states.size());
  const auto transitionCount = static_cast<int64_t>(set.transitions.size());
  for (int32_t i = 0; i < count; ++i) {
    HmmDefinition& model = set.models[static_cast<size_t>(i)];
    // Without names the field keeps the zeros it got from the resize, and HmmName returns an empty
    // view for it.
    if (set.hasNames) reader.ReadBytes(model.name.data(), model.name.size());
    for (int32_t& index : model.stateIndex) reader.ReadInt32(index);
    reader.ReadInt32(model.transitionIndex);
    // Readers of a loaded set index without checking, so a single index outside its list refuses
    // the whole file. With 10 states, 0 to 9 pass.
    for (int32_t index : model.stateIndex) {
      if (index < 0 || index >= stateCount) {
        return Refuse(reason, "model " + std::to_string(i) + " names state " + std::to_string(index) +
                                  " of " + std::to_string(stateCount));
      }
    }
    if (model.transitionIndex < 0 || model.transitionIndex >= transitionCount) {
      return Refuse(reason, "model " + std::to_string(i) + " names transition matrix " +
                                std::to_string(model.transitionIndex) + " of " +
                                std::to_string(transitionCount));
    }
  }
  return true;
}

// Gets the ids in one of two ways: from three integers right after the model records, or by
// searching the names. The range check at the end serves both.
bool FindSpecialIds(ByteReader& reader, AcousticModelSet& set, std::string* reason) {
  if (!set.hasNames) {
    if (!reader.ReadInt32(set.silenceId) || !reader.ReadInt32(set.shortPauseId) ||
        !reader.ReadInt32(set.backgroundId)) {
      return Refuse(reason, "file too short for the special model ids after the model records");
    }
  } else {
    bool silence = false;
    bool shortPause = false;
    bool background = false;
    // A later model of the same name overrides an earlier one.
    for (size_t i = 0; i < set.models.size(); ++i) {
      // The comparison includes the double quotes, so a model stored as sil without them does not
      // match.
      const std::string_view name = HmmName(set.models[i]);
      const auto id = static_cast<int32_t>(i);
      if (name == kSilenceModelName) {
        set.silenceId = id;
        silence = true;
      }
      if (name == kShortPauseModelName) {
        set.shortPauseId = id;
        shortPause = true;
      }
      if (name == kBackgroundModelName) {
        set.backgroundId = id;
        background = true;
      }
    }
    // The search needs both of these; the named layout has no other way to give them.
    if (!silence) return Refuse(reason, "no model is named \"sil\"");
    if (!shortPause) return Refuse(reason, "no model is named \"sp\"");
    // The background model is optional in the named layout; silence stands in for it, so the id
    // still points to a model.
    if (!background) set.backgroundId = set.silenceId;
  }
  const auto modelCount = static_cast<int64_t>(set.models.size());
  const std::pair<const char*, int32_t> ids[] = {
      {"silence", set.silenceId}, {"short-pause", set.shortPauseId}, {"background", set.backgroundId}};
  for (const auto& [what, id] : ids) {
    // With no models even id 0 is refused, so a file with an empty model list does not load in
    // either layout.
    if (id < 0 || id >= modelCount) {
      return Refuse(reason, std::string(what) + " model id " + std::to_string(id) + " is outside the " +
                                std::to_string(modelCount) + " models");
    }
  }
  return true;
}

bool ParseInto(AcousticModelSet& set, std::span<const uint8_t> file, std::string* reason) {
  // Has to come first, because back() on an empty span is undefined.
  if (file.empty()) return Refuse(reason, "file is empty");
  // Nothing else tells the layouts apart: names when the last byte is zero.
  set.hasNames = file.back() == 0;
  ByteReader reader(file);
  int32_t modelCount = 0;
  int32_t stateCount = 0;
  int32_t transitionCount = 0;
  if (!reader.ReadInt32(modelCount) || !reader.ReadInt32(stateCount) || !reader.ReadInt32(transitionCount)) {
    return Refuse(reason, "file too short for its 12-byte header");
  }
  if (modelCount < 0 || stateCount < 0 || transitionCount < 0) {
    return Refuse(reason, "header has a negative count");
  }
  // The header counts models first, but the records follow in the opposite order. The && chain
  // stops at the first failure, so its reason is not overwritten.
  return ReadTransitions(reader, transitionCount, set, reason) &&
         ReadStates(reader, stateCount, set, reason) && ReadModels(reader, modelCount, set, reason) &&
         FindSpecialIds(reader, set, reason);
}

}  // namespace

// The view points into the model's own array, so it is valid only as long as that model stays in
// place.
std::string_view HmmName(const HmmDefinition& model) {
  const char* begin = model.name.data();
  const void* zero = std::memchr(begin, 0, model.name.size());
  const size_t length =
      zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : model.name.size();
  return {begin, length};
}

Status ParseAcousticModel(AcousticModelSet& set, std::span<const uint8_t> file) {
  ClearAcousticModel(set);
  std::string reason;
  if (ParseInto(set, file, &reason)) return {};
  // A stage may fail with its list half filled; clearing again keeps such records from the caller.
  ClearAcousticModel(set);
  return Fail(reason);
}

// Clears before reading, so a file that cannot be read also leaves no models from an earlier load.
Status LoadAcousticModel(AcousticModelSet& set, const char* path) {
  ClearAcousticModel(set);
  std::vector<uint8_t> bytes;
  if (Status read = ReadCourseFile(path, bytes); !read) return read;
  return ParseAcousticModel(set, bytes);
}

// The ids keep their old values but no longer point to any model until a parse succeeds.
void ClearAcousticModel(AcousticModelSet& set) {
  set.states.clear();
  set.transitions.clear();
  set.models.clear();
}

}  // namespace pelutiko
