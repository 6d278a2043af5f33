#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

#include "speech/models/acoustic_model.h"

namespace pelutiko {

// The model file as stored, for course authors' tools and test fixtures: linear transition
// probabilities, labels, names and the bytes after the last record, so that a file read into
// this record and written back gives the same bytes.

struct ModelFileTransition {
  std::array<char, kModelLabelSize> label{};
  std::array<float, kHmmStateCount * kHmmStateCount> probabilities{};  // row by row, from-state major
};

struct ModelFileState {
  std::array<char, kModelLabelSize> label{};
  std::vector<float> weights;    // M
  std::vector<float> gconsts;    // M
  std::vector<float> means;      // M * 39, component after component
  std::vector<float> variances;  // M * 39
};

struct ModelFileModel {
  std::array<char, kModelLabelSize> name{};  // named layout only
  std::array<int32_t, kEmittingStateCount> stateIndex{};
  int32_t transitionIndex = 0;
};

struct AcousticModelFile {
  bool named = true;
  std::vector<ModelFileTransition> transitions;
  std::vector<ModelFileState> states;
  std::vector<ModelFileModel> models;
  // Trailer of the unnamed layout.
  int32_t silenceId = 0;
  int32_t shortPauseId = 0;
  int32_t backgroundId = 0;
  // Bytes after the last model record (named) or the trailer (unnamed).
  std::vector<uint8_t> tail;
};

// A model name field holding `name` and zeros; false when it does not fit with its zero byte.
bool MakeModelName(std::string_view name, std::array<char, kModelLabelSize>& field);

// The file's bytes. The reader tells the layouts apart by the last byte only, so a file that
// would end with the other layout's kind of byte gets one more byte: 1 after an unnamed
// file, 0 after a named one. A failure when a state's vectors disagree in size.
Result<std::vector<uint8_t>> WriteAcousticModelFile(const AcousticModelFile& file);

// The record of a file's bytes, with the layout chosen by the last byte as the engine does.
// Indices are not checked; counts and sizes are.
Result<AcousticModelFile> ReadAcousticModelFile(std::span<const uint8_t> bytes);

}  // namespace pelutiko
