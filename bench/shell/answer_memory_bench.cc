// The memory that scoring answers leaves behind: answers of 2 to 5 s (espeak-ng's "hello my name is
// tom" in steady noise) scored one after the other on the engine worker, as the answer cycle does,
// with the demo course's largest unit (Resource/unit1). Counters: the C heap in use and taken from
// the system (mallinfo2: uordblks + hblkhd, arena + hblkhd) and the resident set (VmRSS) after
// answer 10 and after the last, and the resident growth between them in per cent.
//  - BM_AnswerMemory/<answers>/<arenas>: arenas 0 leaves the C library's arena limit as it is;
//    any other value sets M_ARENA_MAX to it before the first answer (once per process: run one
//    arena setting per process with --benchmark_filter).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <string>

#include "audio/answer_scorer.h"
#include "audio/engine_unit_loader.h"
#include "common/course_settings.h"
#include "common/serial_worker.h"
#include "speech/engine/speech_engine.h"
#include "tests/audio/audio_fixture.h"
#include "tests/features/speech_fixture.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

const std::string kCourse = PELUTIKO_COURSE_FOLDER;

double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Heap {
  double usedMiB;  // in use, mapped blocks included
  double heldMiB;  // taken from the system
};

Heap HeapNow() {
  const struct mallinfo2 info = mallinfo2();
  return {static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20),
          static_cast<double>(info.arena + info.hblkhd) / (1 << 20)};
}

void BM_AnswerMemory(benchmark::State& state) {
  if (state.range(1) > 0) mallopt(M_ARENA_MAX, static_cast<int>(state.range(1)));
  const auto seed = CourseSettings::LoadFromProgramFolder(kCourse).KeySeed();
  EngineUnitLoader loader{TheSpeechEngine()};
  if (!seed || loader.Init(kCourse + "/Resource/unit1.dll", "", *seed) != 0 ||
      loader.LoadPhrases(kCourse + "/Resource/unit1.dat") == 0) {
    state.SkipWithError("cannot load Resource/unit1");
    return;
  }
  loader.SetThresholds(0.6f, 0.5f);
  TempDir folder;
  if (!SpeakToWav("en", "hello my name is tom", folder / "hello.wav")) {
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  const std::vector<int16_t> hello = LoadWaveform(folder / "hello.wav").samples;
  const int answers = static_cast<int>(state.range(0));
  EngineScorer scorer{TheSpeechEngine()};
  for (auto _ : state) {
    double rss10 = 0;
    Heap heap10{};
    for (int n = 1; n <= answers; ++n) {
      // Answers of different lengths, 2 to 5 s, as children's are.
      std::vector<int16_t> answer = Mix(SteadyNoise(static_cast<size_t>(32000 + (n * 7919) % 48000), 30, n),
                                        hello, 6400);
      // As the answer cycle does: a copy scored on the engine worker, the words after the score.
      EngineWorker()
          .Run([&] {
            scorer.Evaluate(answer.data(), static_cast<int32_t>(answer.size()), 0);
            return scorer.WordDecisions();
          })
          .get();
      if (n == 10) {
        rss10 = ResidentMiB();
        heap10 = HeapNow();
      }
    }
    const double rssLast = ResidentMiB();
    const Heap heapLast = HeapNow();
    state.counters["rss10_MiB"] = rss10;
    state.counters["rss_last_MiB"] = rssLast;
    state.counters["rss_growth_pct"] = 100.0 * (rssLast - rss10) / rss10;
    state.counters["heap_used10_MiB"] = heap10.usedMiB;
    state.counters["heap_used_last_MiB"] = heapLast.usedMiB;
    state.counters["heap_held10_MiB"] = heap10.heldMiB;
    state.counters["heap_held_last_MiB"] = heapLast.heldMiB;
  }
  loader.Reset();
}
BENCHMARK(BM_AnswerMemory)->ArgNames({"answers", "arenas"})->Args({100, 0})->Args({100, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelutiko

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
