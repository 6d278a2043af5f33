// pelutiko-tool model info FILE: what the engine reads from an acoustic model file, as one
// JSON object.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/gbk.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/byte_reader.h"
#include "tools/command_registry.h"

namespace pelutiko {

namespace {

static_assert(kMaxCourseFileBytes == 67108864, "the limit kCourseFileLimits states");

nlohmann::json ModelInfo(const AcousticModelSet& set) {
  nlohmann::json models = nlohmann::json::array();
  for (const HmmDefinition& model : set.models) {
    const std::string_view stored = HmmName(model);
    // Names are GBK like every course text; bytes that are not print as U+FFFD.
    const auto name = GbkToUtf8(stored);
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

int RunModel(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "info") return UsageError("model", "expected: info FILE");
  const std::string& path = args[1];
  if (Status size = CheckCourseFileSize(path.c_str()); !size)
    return UsageError("model", path + ": " + size.reason());
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path.c_str(), bytes)) return UsageError("model", "cannot read " + path);
  AcousticModelSet set;
  if (Status parsed = ParseAcousticModel(set, bytes); !parsed)
    return UsageError("model", path + ": " + parsed.reason());
  const std::string text = ModelInfo(set).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  if (std::fflush(stdout) != 0) return kExitFailure;
  return kExitSuccess;
}

const CommandRegistrar kModel({"model", "info FILE", "print what an acoustic model file holds, as JSON",
                               RunModel, kCourseFileLimits});

}  // namespace

}  // namespace pelutiko
