/*
 * Converts between model file bytes and an editable AcousticModelFile, in both directions. Unlike
 * the engine's parser, it keeps labels and trailing bytes and leaves probabilities linear, so a
 * file can be read, changed and written back. Both directions follow the same record order, so a
 * layout change has to be made in both and in the parser. The last byte of the file tells whether
 * models carry names, and the writer adjusts the end to agree with the named flag.
 */
#include "speech/models/acoustic_model_writer.h"

#include "speech/models/byte_reader.h"

namespace pelutiko {

namespace {

// Writes all 20 bytes, zeros included, since the readers expect a label of fixed width.
void AppendLabel(std::vector<uint8_t>& out, const std::array<char, kModelLabelSize>& label) {
  for (char c : label) out.push_back(static_cast<uint8_t>(c));
}

}  // namespace

// Accepts at most 19 characters, so a zero always follows the name. A longer name is refused
// rather than cut, and the field is then all zeros. Quotes are not added: the caller passes them
// as part of the name.
bool MakeModelName(std::string_view name, std::array<char, kModelLabelSize>& field) {
  field.fill(0);
  if (name.size() >= field.size()) return false;
  name.copy(field.data(), name.size());
  return true;
}

Result<std::vector<uint8_t>> WriteAcousticModelFile(const AcousticModelFile& file) {
  std::vector<uint8_t> out;
  AppendInt32(out, static_cast<int32_t>(file.models.size()));
  AppendInt32(out, static_cast<int32_t>(file.states.size()));
  AppendInt32(out, static_cast<int32_t>(file.transitions.size()));
  for (const ModelFileTransition& transition : file.transitions) {
    AppendLabel(out, transition.label);
    for (float p : transition.probabilities) AppendFloat(out, p);
  }
  for (size_t s = 0; s < file.states.size(); ++s) {
    const ModelFileState& state = file.states[s];
    const size_t m = state.weights.size();
    // The file stores a single count per state, so all four vectors must agree with it: 2 weights
    // need 2 gconsts, 78 means and 78 variances. On a mismatch the bytes built so far are dropped.
    if (state.gconsts.size() != m || state.means.size() != m * kModelDimension ||
        state.variances.size() != m * kModelDimension) {
      return Fail("state " + std::to_string(s) + " has vectors of different mixture counts");
    }
    AppendLabel(out, state.label);
    AppendInt32(out, static_cast<int32_t>(m));
    for (float w : state.weights) AppendFloat(out, w);
    for (float g : state.gconsts) AppendFloat(out, g);
    for (size_t i = 0; i < state.means.size(); ++i) {
      AppendFloat(out, state.means[i]);
      AppendFloat(out, state.variances[i]);
    }
  }
  for (const ModelFileModel& model : file.models) {
    if (file.named) AppendLabel(out, model.name);
    for (int32_t index : model.stateIndex) AppendInt32(out, index);
    AppendInt32(out, model.transitionIndex);
  }
  // The named layout has no place for the ids, because the parser finds them by name.
  if (!file.named) {
    AppendInt32(out, file.silenceId);
    AppendInt32(out, file.shortPauseId);
    AppendInt32(out, file.backgroundId);
  }
  out.insert(out.end(), file.tail.begin(), file.tail.end());
  // The header alone gives 12 bytes, so there is always a last byte to look at. It may belong to
  // the tail, an id or a model record.
  const bool endsWithZero = out.back() == 0;
  // One byte is added only when the end contradicts the flag. An unnamed file that happens to end
  // in zero gets a 1, or its records would be read as named ones.
  if (file.named && !endsWithZero) out.push_back(0);
  if (!file.named && endsWithZero) out.push_back(1);
  return out;
}

// Checks sizes and the signs of counts, but takes indices and ids as they are stored; comparing
// them with the lists is left to ParseAcousticModel.
Result<AcousticModelFile> ReadAcousticModelFile(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Fail("file is empty");
  AcousticModelFile file;
  file.named = bytes.back() == 0;
  ByteReader reader(bytes);
  int32_t modelCount = 0;
  int32_t stateCount = 0;
  int32_t transitionCount = 0;
  if (!reader.ReadInt32(modelCount) || !reader.ReadInt32(stateCount) || !reader.ReadInt32(transitionCount)) {
    return Fail("file too short for its 12-byte header");
  }
  if (modelCount < 0 || stateCount < 0 || transitionCount < 0) {
    return Fail("header has a negative count");
  }
  // The 100 bytes are 25 floats, so a record takes 120 bytes, the same size the engine's parser
  // uses.
  if (!reader.Holds(static_cast<uint64_t>(transitionCount), kModelLabelSize + 100)) {
    return Fail("file too short for its transition records");
  }
  file.transitions.resize(static_cast<size_t>(transitionCount));
  for (ModelFileTransition& transition : file.transitions) {
    reader.ReadBytes(transition.label.data(), transition.label.size());
    for (float& p : transition.probabilities) reader.ReadFloat(p);
  }
  if (!reader.Holds(static_cast<uint64_t>(stateCount), kModelLabelSize + 4)) {
    return Fail("file too short for its state records");
  }
  file.states.resize(static_cast<size_t>(stateCount));
  for (ModelFileState& state : file.states) {
    int32_t mixtures = 0;
    // The order of the tests matters: the count is read before it is looked at, and its sign is
    // known before the cast to unsigned.
    if (!reader.ReadBytes(state.label.data(), state.label.size()) || !reader.ReadInt32(mixtures) ||
        mixtures < 0 || !reader.Holds(static_cast<uint64_t>(mixtures), 8 + 8 * kModelDimension)) {
      return Fail("a state record has a bad mixture count");
    }
    const auto m = static_cast<size_t>(mixtures);
    state.weights.resize(m);
    state.gconsts.resize(m);
    state.means.resize(m * kModelDimension);
    state.variances.resize(m * kModelDimension);
    for (float& w : state.weights) reader.ReadFloat(w);
    for (float& g : state.gconsts) reader.ReadFloat(g);
    for (size_t i = 0; i < state.means.size(); ++i) {
      reader.ReadFloat(state.means[i]);
      reader.ReadFloat(state.variances[i]);
    }
  }
  // The last byte decides the record size here, 36 bytes with a name and 16 without.
  if (!reader.Holds(static_cast<uint64_t>(modelCount), (file.named ? kModelLabelSize : 0) + 16)) {
    return Fail("file too short for its model records");
  }
  file.models.resize(static_cast<size_t>(modelCount));
  for (ModelFileModel& model : file.models) {
    if (file.named) reader.ReadBytes(model.name.data(), model.name.size());
    for (int32_t& index : model.stateIndex) reader.ReadInt32(index);
    reader.ReadInt32(model.transitionIndex);
  }
  if (!file.named && (!reader.ReadInt32(file.silenceId) || !reader.ReadInt32(file.shortPauseId) ||
                      !reader.ReadInt32(file.backgroundId))) {
    return Fail("file too short for the special model ids");
  }
  // Whatever follows the last record, including the byte that marks the layout, goes into the
  // tail. Written back unchanged, the file therefore already ends in the right kind of byte and
  // does not grow.
  std::span<const uint8_t> tail;
  reader.Take(reader.Remaining(), tail);
  file.tail.assign(tail.begin(), tail.end());
  return file;
}

}  // namespace pelutiko
