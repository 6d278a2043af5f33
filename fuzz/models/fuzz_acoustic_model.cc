// Fuzzes the acoustic model loader: whatever the bytes, the loader stays inside them, and a
// set it accepts has every index inside its lists. The file record reader must give back
// the same bytes it read (apart from a layout byte the writer may add).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "speech/models/acoustic_model.h"
#include "speech/models/acoustic_model_writer.h"

namespace pelutiko {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckSet(const AcousticModelSet& set) {
  const auto states = static_cast<int64_t>(set.states.size());
  const auto transitions = static_cast<int64_t>(set.transitions.size());
  const auto models = static_cast<int64_t>(set.models.size());
  for (const HmmDefinition& model : set.models) {
    for (int32_t index : model.stateIndex) Check(index >= 0 && index < states);
    Check(model.transitionIndex >= 0 && model.transitionIndex < transitions);
  }
  for (int32_t id : {set.silenceId, set.shortPauseId, set.backgroundId}) Check(id >= 0 && id < models);
  for (const StateDistribution& state : set.states) {
    const auto m = static_cast<size_t>(state.mixtureCount);
    Check(state.mixtureCount >= 0 && state.weights.size() == m && state.gconsts.size() == m &&
          state.means.size() == m * kModelDimension && state.variances.size() == m * kModelDimension);
  }
}

}  // namespace

int FuzzOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  AcousticModelSet set;
  if (ParseAcousticModel(set, bytes)) {
    CheckSet(set);
  } else {
    Check(set.models.empty() && set.states.empty() && set.transitions.empty());
  }
  if (const auto record = ReadAcousticModelFile(bytes)) {
    const auto written = WriteAcousticModelFile(*record);
    Check(written.ok());
    Check(written->size() == size || written->size() == size + 1);
    Check(std::equal(bytes.begin(), bytes.end(), written->begin()));
  }
  return 0;
}

}  // namespace pelutiko

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pelutiko::FuzzOneInput(data, size);
}
