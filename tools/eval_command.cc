// pelutiko-tool eval: scores a unit's recordings against every phrase of the unit, as the
// program scores an answer, and reports how many right answers were accepted and wrong ones
// rejected, as text, JSON and an HTML page with a confusion table per unit.
//
//   pelutiko-tool eval [options] UNIT RECORDINGS [UNIT RECORDINGS ...]
//
// UNIT is the unit's files without extension (Resource/unit3 for unit3.dll and unit3.dat);
// RECORDINGS a folder of 16 kHz mono WAV files whose names start with the index of the
// phrase they say ("2.wav", "2_anna.wav", "2-take3.wav").
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/result.h"
#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_data.h"
#include "tools/authoring/evaluation_report.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"
#include "tools/key_seed.h"
#include "tools/wav_reader.h"

namespace pelutiko {

namespace {

constexpr char kCommand[] = "eval";

struct Recording {
  std::string path;
  int32_t spoken = 0;
};

Result<std::vector<Recording>> FindRecordings(const std::string& folder) {
  std::error_code error;
  std::vector<Recording> out;
  const std::regex name(R"(^(\d+)([_.\-].*)?\.wav$)", std::regex::icase);
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::smatch match;
    const std::string file = entry.path().filename().string();
    if (entry.is_regular_file() && std::regex_match(file, match, name)) {
      out.push_back({entry.path().string(), std::stoi(match[1].str())});
    }
  }
  if (error) return Fail("cannot read the folder " + folder);
  std::sort(out.begin(), out.end(), [](const Recording& a, const Recording& b) { return a.path < b.path; });
  if (out.empty()) return Fail(folder + " holds no recordings named by phrase index");
  return out;
}

std::string PhraseText(const PhraseEntry& entry) {
  std::string text = entry.text;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Scores every recording of one unit against every phrase, as the program does.
Result<UnitEvaluation> EvaluateUnit(const std::string& stem, const std::string& folder, int32_t keySeed) {
  auto recordings = FindRecordings(folder);
  if (!recordings) return Fail(recordings.reason());
  SpeechReset();
  if (SpeechInit((stem + ".dll").c_str(), "", keySeed) != kSpeechInitLoaded)
    return Fail("cannot load " + stem + ".dll");
  SpeechSetThresholds(0.6f, 0.5f);
  const int32_t count = SpeechLoadPhrases((stem + ".dat").c_str());
  if (count <= 0) {
    SpeechReset();
    return Fail("cannot load " + stem + ".dat (is the key seed the course's?)");
  }
  UnitEvaluation unit;
  unit.unit = std::filesystem::path(stem).filename().string();
  for (const PhraseEntry& entry : TheSpeechEngine().phrases) unit.phrases.push_back(PhraseText(entry));
  for (const Recording& r : *recordings) {
    if (r.spoken >= count) {
      SpeechReset();
      return Fail(r.path + " names phrase " + std::to_string(r.spoken) + " but the unit has " +
                  std::to_string(count));
    }
    Waveform waveform;
    std::string error;
    if (!ReadSpeechWav(r.path, waveform, error)) {
      SpeechReset();
      return Fail(error);
    }
    RecordingScores scores;
    scores.file = r.path;
    scores.spoken = r.spoken;
    for (int32_t expected = 0; expected < count; ++expected) {
      std::vector<int16_t> samples = waveform.samples;
      scores.scores.push_back(
          SpeechEvaluate(samples.data(), static_cast<int32_t>(samples.size()), expected, 1));
    }
    unit.recordings.push_back(std::move(scores));
  }
  SpeechReset();
  return unit;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

int RunEval(const std::vector<std::string>& args) {
  std::optional<std::string> seed, json, html, title, threads;
  std::vector<std::string> files;
  const ValueOption values[] = {
      {"--seed", &seed}, {"--json", &json}, {"--html", &html}, {"--title", &title}, {"--threads", &threads}};
  std::string error;
  if (!ParseCommandOptions(args, 0, values, {}, files, error)) return UsageError(kCommand, error);
  if (files.empty() || files.size() % 2 != 0) {
    return UsageError(
        kCommand,
        "expected: [--json FILE] [--html FILE] [--title TEXT] UNIT RECORDINGS [UNIT RECORDINGS ...]");
  }
  const auto keySeed = ResolveKeySeed(seed, &error);
  if (!keySeed) return UsageError(kCommand, error);
  std::vector<UnitEvaluation> units;
  for (size_t i = 0; i < files.size(); i += 2) {
    auto unit = EvaluateUnit(files[i], files[i + 1], *keySeed);
    if (!unit) return UsageError(kCommand, unit.reason());
    units.push_back(std::move(*unit));
  }
  const std::string name = title ? *title : "Evaluation";
  std::fputs(EvaluationText(units).c_str(), stdout);
  if (json && !WriteText(*json, EvaluationJson(units, name)))
    return UsageError(kCommand, "cannot write " + *json);
  if (html && !WriteText(*html, EvaluationHtml(units, name)))
    return UsageError(kCommand, "cannot write " + *html);
  return kExitSuccess;
}

const CommandRegistrar kEval({"eval", "[--json FILE] [--html FILE] UNIT RECORDINGS [UNIT RECORDINGS ...]",
                              "score recordings against every phrase of their unit and report acceptance",
                              RunEval});

}  // namespace

}  // namespace pelutiko
