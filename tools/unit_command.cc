// pelutiko-tool unit: builds a unit's unit<N>.dll and unit<N>.dat from its phrase source,
// the pronunciation dictionary and the trained models.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/models/byte_reader.h"
#include "tools/authoring/unit_builder.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"
#include "tools/key_seed.h"

namespace pelutiko {

namespace {

// Also passed to each UsageError call, so it must match the name registered with kUnit below.
constexpr char kCommand[] = "unit";
// Stops the build if the limit moves away from 64 * 1024 * 1024 bytes, so the figure stated to
// users has to be changed together with the constant.
static_assert(kMaxTextInputBytes == 67108864, "the limit kTextFileLimits states");

// Replaces any existing file at the path. If the open fails, the stream is already in a failed
// state, the write does nothing, and the final conversion returns false, so no separate open check
// is needed.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Checks options, then loads the source, models and dictionary, and builds both outputs in memory
// before writing. A rejected input therefore returns before any output file is opened.
int RunUnit(const std::vector<std::string>& args) {
  std::optional<std::string> source, models, dictionary, outDir, seed;
  std::vector<std::string> files;
  const ValueOption values[] = {{"--source", &source},
                                {"--models", &models},
                                {"--dictionary", &dictionary},
                                {"--out-dir", &outDir},
                                {"--seed", &seed}};
  if (const Status parsed = ParseCommandOptions(args, 0, values, {}, files); !parsed)
    return UsageError(kCommand, parsed.reason());
  // The seed is left out of this test because it is optional; ResolveKeySeed receives the empty
  // optional when it is omitted. Stray positional arguments are refused.
  if (!source || !models || !dictionary || !outDir || !files.empty()) {
    return UsageError(
        kCommand,
        "expected: --source UNIT.json --models MODEL.dll --dictionary FILE --out-dir DIR [--seed N]");
  }
  const Result<int32_t> keySeed = ResolveKeySeed(seed);
  if (!keySeed) return UsageError(kCommand, keySeed.reason());

  const auto text = ReadTextInput(*source);
  if (!text) return UsageError(kCommand, "cannot read " + text.reason());
  const auto phraseSource = ParsePhraseSource(*text);
  if (!phraseSource) return UsageError(kCommand, *source + ": " + phraseSource.reason());

  // Runs before the read so that a model file of unacceptable size is refused with its own reason
  // and never loaded into modelBytes.
  if (Status size = CheckCourseFileSize(models->c_str()); !size)
    return UsageError(kCommand, *models + ": " + size.reason());
  std::vector<uint8_t> modelBytes;
  if (!ReadCourseFile(models->c_str(), modelBytes)) return UsageError(kCommand, "cannot read " + *models);
  const auto trained = ReadAcousticModelFile(modelBytes);
  if (!trained) return UsageError(kCommand, *models + ": " + trained.reason());
  const auto dict = LoadPronunciationDictionary(*dictionary);
  if (!dict) return UsageError(kCommand, dict.reason());

  const auto unit = BuildUnit(*phraseSource, *dict, *trained, DeriveDescrambleKey(*keySeed));
  if (!unit) return UsageError(kCommand, *source + ": " + unit.reason());
  // The number comes from the parsed source, not the command line: unit 3 with --out-dir out gives
  // out/unit3.dll and out/unit3.dat.
  const std::string stem = *outDir + "/unit" + std::to_string(phraseSource->unit);
  // The .dat is attempted only once the .dll write has succeeded.
  if (!WriteFile(stem + ".dll", unit->model) || !WriteFile(stem + ".dat", unit->phrases)) {
    std::fprintf(stderr, "pelutiko-tool: unit: cannot write %s.dll/.dat\n", stem.c_str());
    return kExitFailure;
  }
  std::printf("%s.dll %s.dat: %zu phrases\n", stem.c_str(), stem.c_str(), phraseSource->phrases.size());
  return kExitSuccess;
}

// Constructing this namespace-scope object registers RunUnit, so nothing in this file calls it
// directly.
const CommandRegistrar kUnit({"unit", "--source UNIT.json --models MODEL.dll --dictionary FILE --out-dir DIR",
                              "build a unit's model and phrase files from its phrase source", RunUnit,
                              kCourseAndTextFileLimits});

}  // namespace

}  // namespace pelutiko
