// SpeechEvaluate on a unit of realistic size (bench_unit.h) with recordings of 2 s, 5 s and
// 20 s of espeak-ng speech, and on the demo course's own units (Resource/unit<N>, or those in
// the folder named by PELUTIKO_BENCH_UNITS) with the same speech.
//
// Peak memory is reported as the counter peak_rss_MB (the process's maximum resident set).
// With PELUTIKO_BENCH_KEEP_SPEECH naming a folder, the 20 s recording (16 kHz, 16-bit, no
// header) is copied there as speech.raw. PELUTIKO_BENCH_KERNEL (plain, sse2, avx2 or avx512)
// selects the likelihood kernel instead of the best the processor has.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/recognition/bench_unit.h"
#include "speech/engine/speech_engine.h"
#include "speech/recognition/likelihood_kernel.h"
#include "tests/temp_dir.h"

namespace pelutiko {

namespace {

struct Unit {
  TempDir folder;
  std::vector<int16_t> speech;  // 20 s
  bool ready = false;
};

void SelectKernelFromEnvironment() {
  const char* name = std::getenv("PELUTIKO_BENCH_KERNEL");
  if (name == nullptr) return;
  const std::string kernel = name;
  const LikelihoodKernel chosen = kernel == "plain"  ? LikelihoodKernel::kPlain
                                  : kernel == "sse2" ? LikelihoodKernel::kSse2
                                  : kernel == "avx2" ? LikelihoodKernel::kAvx2
                                                     : LikelihoodKernel::kAvx512;
  if (!SelectLikelihoodKernel(chosen)) {
    std::fprintf(stderr, "this processor cannot run the %s kernel\n", name);
    std::exit(1);
  }
}

Unit& TheUnit() {
  static Unit unit;
  if (unit.ready) return unit;
  SelectKernelFromEnvironment();
  if (!WriteBenchUnit(unit.folder.path()) || !LoadBenchUnit(unit.folder.path())) {
    std::fprintf(stderr, "cannot make or load the benchmark unit (espeak-ng, sox?)\n");
    std::exit(1);
  }
  unit.speech = ReadBenchSpeech(unit.folder.path());
  // The recording for a peer to decode (bench/recognition/pocketsphinx_peer.sh).
  if (const char* keep = std::getenv("PELUTIKO_BENCH_KEEP_SPEECH")) {
    std::filesystem::copy_file(unit.folder.path() / "speech.raw", std::filesystem::path(keep) / "speech.raw",
                               std::filesystem::copy_options::overwrite_existing);
  }
  unit.ready = true;
  return unit;
}

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Scores the first `count` samples of the benchmark's speech with the loaded unit, expecting
// phrase 0, once per iteration (the copy the engine may modify is not timed).
void TimeEvaluations(benchmark::State& state, size_t count) {
  const std::vector<int16_t>& speech = TheUnit().speech;
  const std::vector<int16_t> recording(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<int16_t> samples;
  EvaluationDetails details;
  for (auto _ : state) {
    state.PauseTiming();
    samples = recording;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        SpeechEvaluateDetailed(samples.data(), static_cast<int32_t>(count), 0, 1, &details));
  }
  state.counters["frames"] = details.frameCount;
  state.counters["cells"] = static_cast<double>(TheSpeechEngine().Network()->nodes.size() * 3);
  state.counters["scored"] = details.outcome == EvaluationOutcome::kScored;
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}

void BM_SpeechEvaluate(benchmark::State& state) {
  TimeEvaluations(state, static_cast<size_t>(state.range(0)));
}

BENCHMARK(BM_SpeechEvaluate)
    ->Arg(32000)
    ->Arg(80000)
    ->Arg(320000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The course's key seed, from Resource/course.ini.
int32_t CourseKeySeed() {
  std::ifstream in(std::filesystem::path(PELUTIKO_COURSE_FOLDER) / "Resource" / "course.ini");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("keySeed", 0) == 0) return std::atoi(line.substr(line.find('=') + 1).c_str());
  }
  return 0;
}

// A demo course unit: its phrases are short, so the network is small, but its models are the
// course's own (mixture count and all).
void BM_CourseUnitEvaluate(benchmark::State& state) {
  TheUnit();  // made (and loaded) first, so that the course unit loaded below stays loaded
  const char* folder = std::getenv("PELUTIKO_BENCH_UNITS");
  const std::filesystem::path units =
      folder ? std::filesystem::path(folder) : std::filesystem::path(PELUTIKO_COURSE_FOLDER) / "Resource";
  const std::string name = "unit" + std::to_string(state.range(0));
  SpeechReset();
  if (SpeechInit((units / (name + ".dll")).c_str(), "", CourseKeySeed()) != 0 ||
      SpeechLoadPhrases((units / (name + ".dat")).c_str()) <= 0) {
    state.SkipWithError(("cannot load " + (units / name).string()).c_str());
  } else {
    SpeechSetThresholds(0.6f, 0.5f);
    TimeEvaluations(state, static_cast<size_t>(state.range(1)));
  }
  SpeechReset();
  LoadBenchUnit(TheUnit().folder.path());  // leave the engine as the other cases expect it
}

BENCHMARK(BM_CourseUnitEvaluate)
    ->ArgsProduct({{1, 5}, {80000, 320000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

}  // namespace pelutiko

BENCHMARK_MAIN();
