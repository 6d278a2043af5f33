// SpeechEvaluate on a unit of realistic size (bench_unit.h) with recordings of 2 s, 5 s and
// 20 s of espeak-ng speech.
//
// Peak memory is reported as the counter peak_rss_MB (the process's maximum resident set).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/recognition/bench_unit.h"
#include "speech/engine/speech_engine.h"
#include "tests/temp_dir.h"

namespace pelutiko {

namespace {

struct Unit {
  TempDir folder;
  std::vector<int16_t> speech;  // 20 s
  bool ready = false;
};

Unit& TheUnit() {
  static Unit unit;
  if (unit.ready) return unit;
  if (!WriteBenchUnit(unit.folder.path()) || !LoadBenchUnit(unit.folder.path())) {
    std::fprintf(stderr, "cannot make or load the benchmark unit (espeak-ng, sox?)\n");
    std::exit(1);
  }
  unit.speech = ReadBenchSpeech(unit.folder.path());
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
