// pelutiko-tool model info FILE: what the engine reads from an acoustic model file, as one
// JSON object. pelutiko-tool model smooth [options] IN OUT: a trained set smoothed for voices
// its training never heard (tools/authoring/model_smoothing.h).
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/gbk.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/models/byte_reader.h"
#include "tools/authoring/model_smoothing.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"
#include "tools/key_seed.h"

namespace pelutiko {

namespace {

// kModelDetails quotes this number to users, so changing the constant stops the build here as a
// reminder to change the help text with it.
static_assert(kMaxCourseFileBytes == 67108864, "the limit kCourseFileLimits states");

// Both lists keep the order of the set, so an entry's position in the JSON is its index in
// set.models or set.states.
nlohmann::json ModelInfo(const AcousticModelSet& set) {
  nlohmann::json models = nlohmann::json::array();
  for (const HmmDefinition& model : set.models) {
    const std::string_view stored = HmmName(model);
    // Names are GBK like every course text; bytes that are not print as U+FFFD.
    const auto name = GbkToUtf8(stored);
    // A name that does not convert is passed on as its raw bytes, which may not be valid UTF-8;
    // RunInfo has to allow for that when it dumps the object.
    models.push_back({{"name", name ? *name : std::string(stored)},
                      {"stateIndex", model.stateIndex},
                      {"transitionIndex", model.transitionIndex}});
  }
  nlohmann::json states = nlohmann::json::array();
  for (const StateDistribution& state : set.states) states.push_back({{"mixtureCount", state.mixtureCount}});
  nlohmann::json info;
  info["layout"] = set.hasNames ? "named" : "unnamed";
  info["modelCount"] = set.models.size();
  info["stateCount"] = set.states.size();
  info["transitionCount"] = set.transitions.size();
  info["silenceId"] = set.silenceId;
  info["shortPauseId"] = set.shortPauseId;
  info["backgroundId"] = set.backgroundId;
  info["models"] = std::move(models);
  info["states"] = std::move(states);
  return info;
}

int RunInfo(const std::string& path) {
  // The size is checked first so that an oversized file is refused without being loaded into
  // memory.
  if (Status size = CheckCourseFileSize(path.c_str()); !size)
    return UsageError("model", path + ": " + size.reason());
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path.c_str(), bytes)) return UsageError("model", "cannot read " + path);
  AcousticModelSet set;
  if (Status parsed = ParseAcousticModel(set, bytes); !parsed)
    return UsageError("model", path + ": " + parsed.reason());
  // The replace handler is needed for names that ModelInfo could not convert: the default one
  // throws on invalid UTF-8.
  const std::string text = ModelInfo(set).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  // printf may only fill a buffer, so a full disk or closed output can first show up at the flush.
  if (std::fflush(stdout) != 0) return kExitFailure;
  return kExitSuccess;
}

// Works in a fixed order: options, input checks, smoothing in memory, then output. OUT is opened
// last, so a bad option or an unusable model leaves an existing OUT as it was.
int RunSmooth(const std::vector<std::string>& args) {
  std::optional<std::string> components, weightFloor, varianceScale, varianceFloor;
  const ValueOption values[] = {{"--components", &components},
                                {"--weight-floor", &weightFloor},
                                {"--variance-scale", &varianceScale},
                                {"--variance-floor", &varianceFloor}};
  std::vector<std::string> files;
  // Parsing starts at index 1 because args[0] is still the word "smooth".
  if (const Status parsed = ParseCommandOptions(args, 1, values, {}, files); !parsed)
    return UsageError("model", parsed.reason());
  if (files.size() != 2) return UsageError("model", "expected: smooth [options] IN.dll OUT.dll");
  ModelSmoothingOptions options;
  // An option that was not given leaves the default of ModelSmoothingOptions in place. ParseInt32
  // gives nullopt for text such as "4x", and 0 or a negative count is refused by the second test.
  if (components) {
    const auto count = ParseInt32(*components);
    if (!count || *count < 1) return UsageError("model", "--components must be a whole number of at least 1");
    options.components = *count;
  }
  // The tests stop at the first value that fails, and the shared message names all three options.
  if (!ParseNumberOption(weightFloor, options.weightFloor) ||
      !ParseNumberOption(varianceScale, options.varianceScale) ||
      !ParseNumberOption(varianceFloor, options.varianceFloor))
    return UsageError("model", "--weight-floor, --variance-scale and --variance-floor take numbers");

  const std::string& in = files[0];
  if (Status size = CheckCourseFileSize(in.c_str()); !size)
    return UsageError("model", in + ": " + size.reason());
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(in.c_str(), bytes)) return UsageError("model", "cannot read " + in);
  // The engine must accept the input as it stands; the record below is the file as stored.
  AcousticModelSet set;
  // This parse is only a check, and set is not used afterwards. Smoothing and writing work on the
  // separate record read next.
  if (Status parsed = ParseAcousticModel(set, bytes); !parsed)
    return UsageError("model", in + ": " + parsed.reason());
  auto file = ReadAcousticModelFile(bytes);
  if (!file) return UsageError("model", in + ": " + file.reason());
  // Changes the record in place, so the write below must come after it.
  if (Status smoothed = SmoothModelFile(*file, options); !smoothed)
    return UsageError("model", smoothed.reason());
  // The whole output is built in memory first, so a model that cannot be written out is reported
  // before OUT is truncated.
  const auto out = WriteAcousticModelFile(*file);
  if (!out) return UsageError("model", out.reason());
  // Binary mode matters on Windows, where text mode would expand each newline byte and corrupt the
  // model.
  std::ofstream stream(files[1], std::ios::binary);
  stream.write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
  // A failed open leaves the stream in a failed state and write then does nothing, so this test
  // also covers a path that cannot be opened.
  if (!stream) {
    std::fprintf(stderr, "pelutiko-tool: model: cannot write %s\n", files[1].c_str());
    return kExitFailure;
  }
  return kExitSuccess;
}

// info is matched only with exactly one path, so "model info" alone falls through to the usage
// error. smooth is matched on its first word and counts its own files, so "model smooth" alone
// gets the message of RunSmooth.
int RunModel(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "info") return RunInfo(args[1]);
  if (!args.empty() && args[0] == "smooth") return RunSmooth(args);
  return UsageError("model", "expected: info FILE, or smooth [options] IN.dll OUT.dll");
}

// Main prints this after the summary for "pelutiko-tool model --help".
constexpr char kModelDetails[] =
    "info FILE prints what the engine reads from a model file, as JSON.\n"
    "smooth [--components N] [--weight-floor W] [--variance-scale S] [--variance-floor F] IN OUT\n"
    "writes IN smoothed for voices its training never heard, in this order: each state cut to N\n"
    "components by merging the closest pairs; every weight raised to at least W, then the weights\n"
    "scaled to sum to 1; every variance times S; every variance at least F times the set's pooled\n"
    "variance in its dimension. Without options OUT has IN's bytes.\n"
    "A model or phrase file larger than 64 MiB (67108864 bytes) is refused before it is read.";

// Constructed during static initialisation, which makes the command known before Main looks it up.
// All other names here are local to this source, so it must be linked in even though nothing
// refers to it.
const CommandRegistrar kModel({"model", "info FILE | smooth [options] IN OUT",
                               "print what an acoustic model file holds, as JSON, or smooth a trained set",
                               RunModel, kModelDetails});

}  // namespace

}  // namespace pelutiko
