// pelutiko-tool eval: scores a unit's recordings against every phrase of the unit, as the
// program scores an answer, and reports how many right answers were accepted and wrong ones
// rejected, as text, JSON and an HTML page with a confusion table per unit.
//
//   pelutiko-tool eval [options] UNIT RECORDINGS [UNIT RECORDINGS ...]
//
// UNIT is the unit's files without extension (Resource/unit3 for unit3.dll and unit3.dat);
// RECORDINGS a folder of 16 kHz mono WAV files whose names start with the index of the
// phrase they say ("2.wav", "2_anna.wav", "2-take3.wav"). --all-phrases-compete scores as the
// course setting allPhrasesCompete = 1 does: every phrase of the unit competes, not only the
// three after the expected one.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/wav_reader.h"
#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_data.h"
#include "tools/authoring/evaluation_report.h"
#include "tools/authoring/unit_builder.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"
#include "tools/key_seed.h"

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
      const std::string digits = match[1].str();
      int32_t spoken = 0;
      const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), spoken);
      if (problem != std::errc() || end != digits.data() + digits.size()) {
        return Fail(entry.path().string() + " names phrase " + digits + ", which no unit has");
      }
      out.push_back({entry.path().string(), spoken});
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

struct EvalSettings {
  int32_t keySeed = 0;
  int32_t threads = 1;
  SpeechEngineOptions engine;
};

// One engine per thread over the one loaded model, each set up as the program sets up its
// engine for a unit (thresholds 0.6 and 0.5).
Result<std::unique_ptr<SpeechEngine>> UnitEngine(const std::shared_ptr<const AcousticModelSet>& model,
                                                 const std::string& phrasesPath,
                                                 const EvalSettings& settings) {
  auto engine = std::make_unique<SpeechEngine>(settings.engine);
  std::string refusal;
  engine->SetLogCallback([&](const std::string& reason) { refusal = reason; });
  if (engine->Init(model, settings.keySeed) != kSpeechInitLoaded) return Fail("cannot set up the engine");
  engine->SetThresholds(0.6f, 0.5f);
  if (engine->LoadPhrases(phrasesPath.c_str()) <= 0) {
    return Fail("cannot load " + phrasesPath + (refusal.empty() ? "" : ": " + refusal) +
                " (is the key seed the course's?)");
  }
  engine->SetLogCallback(nullptr);
  return engine;
}

// Scores every recording of one unit against every phrase, as the program does. Recordings
// are dealt to the threads by position, and every score lands in its recording's place, so
// the report is the same whatever the thread count.
Result<UnitEvaluation> EvaluateUnit(const std::string& stem, const std::string& folder,
                                    const EvalSettings& settings) {
  auto recordings = FindRecordings(folder);
  if (!recordings) return Fail(recordings.reason());
  const auto model = SpeechEngine::LoadModel((stem + ".dll").c_str());
  if (!model) return Fail(model.reason());
  const int32_t threads =
      std::max(1, std::min<int32_t>(settings.threads, static_cast<int32_t>(recordings->size())));
  std::vector<std::unique_ptr<SpeechEngine>> engines;
  for (int32_t t = 0; t < threads; ++t) {
    auto engine = UnitEngine(*model, stem + ".dat", settings);
    if (!engine) return Fail(engine.reason());
    engines.push_back(std::move(*engine));
  }
  // The competitor entries after the movie's phrases (the unit builder's background and phone
  // competitors) compete but are never expected.
  int32_t count = 0;
  for (const PhraseEntry& entry : engines[0]->Phrases()) {
    if (IsCompetitorPhrase(entry.words)) break;
    ++count;
  }
  UnitEvaluation unit;
  unit.unit = std::filesystem::path(stem).filename().string();
  for (int32_t i = 0; i < count; ++i)
    unit.phrases.push_back(PhraseText(engines[0]->Phrases()[static_cast<size_t>(i)]));
  for (const Recording& r : *recordings) {
    if (r.spoken >= count) {
      return Fail(r.path + " names phrase " + std::to_string(r.spoken) + " but the unit has " +
                  std::to_string(count));
    }
  }
  unit.recordings.resize(recordings->size());
  std::vector<std::string> errors(recordings->size());
  std::vector<std::thread> pool;
  for (int32_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      SpeechEngine& engine = *engines[t];
      for (size_t i = t; i < recordings->size(); i += threads) {
        const Recording& r = (*recordings)[i];
        Waveform waveform;
        if (Status read = ReadSpeechWav(r.path, waveform); !read) {
          errors[i] = read.reason();
          continue;
        }
        RecordingScores& scores = unit.recordings[i];
        scores.file = r.path;
        scores.spoken = r.spoken;
        for (int32_t expected = 0; expected < count; ++expected) {
          std::vector<int16_t> samples = waveform.samples;
          scores.scores.push_back(
              engine.Evaluate(samples.data(), static_cast<int32_t>(samples.size()), expected, 1));
        }
      }
    });
  }
  for (std::thread& t : pool) t.join();
  for (const std::string& e : errors) {
    if (!e.empty()) return Fail(e);
  }
  return unit;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

int RunEval(const std::vector<std::string>& args) {
  std::optional<std::string> seed, json, html, title, threads;
  bool allPhrasesCompete = false;
  std::vector<std::string> files;
  const ValueOption values[] = {
      {"--seed", &seed}, {"--json", &json}, {"--html", &html}, {"--title", &title}, {"--threads", &threads}};
  const FlagOption flags[] = {{"--all-phrases-compete", &allPhrasesCompete}};
  if (const Status parsed = ParseCommandOptions(args, 0, values, flags, files); !parsed)
    return UsageError(kCommand, parsed.reason());
  if (files.empty() || files.size() % 2 != 0) {
    return UsageError(
        kCommand,
        "expected: [--json FILE] [--html FILE] [--title TEXT] UNIT RECORDINGS [UNIT RECORDINGS ...]");
  }
  const Result<int32_t> keySeed = ResolveKeySeed(seed);
  if (!keySeed) return UsageError(kCommand, keySeed.reason());
  EvalSettings settings;
  settings.keySeed = *keySeed;
  settings.threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  if (threads) {
    const auto value = ParseInt32(*threads);
    if (!value || *value < 1) return UsageError(kCommand, "--threads must be a whole number above 0");
    settings.threads = *value;
  }
  settings.engine.allPhrasesCompete = allPhrasesCompete;
  std::vector<UnitEvaluation> units;
  for (size_t i = 0; i < files.size(); i += 2) {
    auto unit = EvaluateUnit(files[i], files[i + 1], settings);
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

const CommandRegistrar kEval(
    {"eval", "[--json FILE] [--html FILE] [--all-phrases-compete] [--threads N] UNIT RECORDINGS ...",
     "score recordings against every phrase of their unit and report acceptance", RunEval});

}  // namespace

}  // namespace pelutiko
