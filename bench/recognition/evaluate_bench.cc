// SpeechEvaluate on a unit of realistic size: 40 phone models plus silence, short pause and
// background, three emitting states each, 8 mixture components (background 32), a tagged
// unit of phrases of 4 to 8 words, and recordings of 2 s, 5 s and 20 s of espeak-ng speech.
//
// Peak memory is reported as the counter peak_rss_MB (the process's maximum resident set).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_writer.h"
#include "speech/recognition/utterance_scoring.h"
#include "tests/frontend/speech_fixture.h"
#include "tests/models/model_fixtures.h"
#include "tests/recognition/speech_models.h"

namespace pelutiko {

namespace {

constexpr int32_t kSeed = 97531;
constexpr int32_t kPhones = 40;

const char kText[] =
    "Once upon a time a little rabbit lived in a green field near the river. Every morning he ran to the "
    "water to drink and to look at the fish. One day he met a tall bird with long legs, and they talked "
    "about the weather, the trees and the clouds in the sky. The bird told him about the sea far away, "
    "where the sand is warm and the waves are loud. The rabbit wanted to see it, so they walked together "
    "for many days, singing songs and counting the stars at night.";

struct Unit {
  TempDir folder;
  std::vector<int16_t> speech;  // 20 s
  bool ready = false;
};

Unit& TheUnit() {
  static Unit unit;
  if (unit.ready) return unit;
  const auto wav = unit.folder / "speech.wav";
  if (!SpeakToWav("en", kText, wav)) {
    std::fprintf(stderr, "espeak-ng or sox failed\n");
    std::exit(1);
  }
  const std::vector<int16_t> spoken = LoadWaveform(wav).samples;
  for (size_t i = 0; unit.speech.size() < 320000; ++i) unit.speech.push_back(spoken[i % spoken.size()]);

  // Models from the features of the whole recording: 40 phones over consecutive parts.
  const FeatureMatrix features = EvaluationFeatures(unit.speech);
  ModelBuilder builder(features, 0, 20, 32);
  const std::vector<int32_t> phones = builder.AddPhones(features, 0, features.rows, kPhones, 8, "ph");
  WriteFileBytes(unit.folder / "unit.dll", builder.Bytes());

  // Ten phrases of 4 to 8 words over a lexicon of 30 words of 2 to 5 phones; every third
  // word has a second pronunciation.
  TaggedPhraseFile phrases;
  uint32_t random = 2024;
  auto next = [&](uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 16) % n;
  };
  for (int32_t w = 0; w < 30; ++w) {
    const std::string word = "word" + std::to_string(w);
    for (int32_t alt = 0; alt < (w % 3 == 0 ? 2 : 1); ++alt) {
      LexiconEntry entry{word, {}};
      const uint32_t length = 2 + next(4);
      for (uint32_t k = 0; k < length; ++k) entry.modelIds.push_back(phones[next(kPhones)]);
      phrases.lexicon.push_back(entry);
    }
  }
  for (int32_t p = 0; p < 10; ++p) {
    std::vector<std::string> words;
    const uint32_t count = 4 + next(5);
    for (uint32_t k = 0; k < count; ++k) words.push_back("word" + std::to_string(next(30)));
    phrases.phrases.push_back(words);
  }
  WriteFileBytes(unit.folder / "unit.dat", *WriteTaggedPhraseFile(phrases, DeriveDescrambleKey(kSeed)));

  if (SpeechInit((unit.folder / "unit.dll").c_str(), "", kSeed) != 0 ||
      SpeechLoadPhrases((unit.folder / "unit.dat").c_str()) != 10) {
    std::fprintf(stderr, "cannot load the benchmark unit\n");
    std::exit(1);
  }
  SpeechSetThresholds(0.6f, 0.5f);
  unit.ready = true;
  return unit;
}

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SpeechEvaluate(benchmark::State& state) {
  Unit& unit = TheUnit();
  const auto count = static_cast<size_t>(state.range(0));
  const std::vector<int16_t> recording(unit.speech.begin(),
                                       unit.speech.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<int16_t> samples;
  EvaluationDetails details;
  for (auto _ : state) {
    state.PauseTiming();
    samples = recording;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        SpeechEvaluateDetailed(samples.data(), static_cast<int32_t>(count), 0, 1, &details));
  }
  const RecognitionNetwork& network = *TheSpeechEngine().network;
  state.counters["frames"] = details.frameCount;
  state.counters["cells"] = static_cast<double>(network.nodes.size() * 3);
  state.counters["scored"] = details.outcome == EvaluationOutcome::kScored;
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}

BENCHMARK(BM_SpeechEvaluate)
    ->Arg(32000)
    ->Arg(80000)
    ->Arg(320000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

}  // namespace pelutiko

BENCHMARK_MAIN();
