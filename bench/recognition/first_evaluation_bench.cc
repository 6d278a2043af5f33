// A first evaluation in a fresh process against a warm one, and the heap an evaluation needs.
//
// Each iteration starts this program again in its child role: the child loads the benchmark's
// unit (SpeechInit, SpeechLoadPhrases; not timed), times its first SpeechEvaluate and then the
// best of three more, and reports the peak heap in use during the first one beyond what was in
// use before it. The iteration time is the first evaluation's (wall clock); the counters give
// the warm time, the ratios of the sums of wall-clock and of process CPU times (the fairer
// one on a busy machine), the page faults of the first evaluation and the largest peak heap.
//
// Other roles, for instruction counts with callgrind:
//   first_evaluation_bench --make-unit FOLDER           writes the unit and the recording
//   first_evaluation_bench --probe FOLDER SECONDS N      loads the unit and evaluates N times
//   first_evaluation_bench --probe-features FOLDER SECONDS N   ComputeFeatures N times
//   first_evaluation_bench --probe-load FOLDER N         loads the model file N times
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/recognition/bench_unit.h"
#include "speech/engine/speech_engine.h"
#include "speech/features/features.h"
#include "speech/models/acoustic_model.h"
#include "tests/temp_dir.h"

// Heap accounting for the whole process: the C allocation functions, which operator new and
// the engine's aligned allocations end in, count the usable size of every live block.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};

void* Counted(void* p) {
  if (p != nullptr) {
    const int64_t now = gInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void Uncount(void* p) {
  if (p != nullptr) gInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return Counted(__libc_malloc(size)); }
void free(void* p) {
  Uncount(p);
  __libc_free(p);
}
void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }
void* realloc(void* p, size_t size) {
  Uncount(p);
  void* q = __libc_realloc(p, size);
  if (q == nullptr && size != 0) {
    // The old block is still there.
    Counted(p);
    return nullptr;
  }
  return Counted(q);
}
void* memalign(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = Counted(p);
  return 0;
}
}

namespace pelutiko {

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

int RunChild(const char* folder, int32_t seconds) {
  if (!LoadBenchUnit(folder)) return 3;
  const std::vector<int16_t> speech = ReadBenchSpeech(folder);
  const std::vector<int16_t> recording(speech.begin(), speech.begin() + seconds * 16000);
  std::vector<int16_t> samples = recording;
  const int64_t before = gInUse.load();
  gPeak.store(before);
  long faults = MinorFaults();
  double cpu = ProcessCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  const float first = SpeechEvaluate(samples.data(), static_cast<int32_t>(samples.size()), 0, 1);
  const double firstSeconds = Seconds(std::chrono::steady_clock::now() - start);
  const double firstCpu = ProcessCpuSeconds() - cpu;
  const long firstFaults = MinorFaults() - faults;
  const int64_t peak = gPeak.load() - before;
  double warmSeconds = 1e9;
  long warmFaults = 0;
  double warmCpu = 1e9;
  for (int i = 0; i < 3; ++i) {
    samples = recording;
    faults = MinorFaults();
    cpu = ProcessCpuSeconds();
    start = std::chrono::steady_clock::now();
    const float again = SpeechEvaluate(samples.data(), static_cast<int32_t>(samples.size()), 0, 1);
    warmSeconds = std::min(warmSeconds, Seconds(std::chrono::steady_clock::now() - start));
    warmCpu = std::min(warmCpu, ProcessCpuSeconds() - cpu);
    warmFaults = MinorFaults() - faults;
    if (again != first) return 4;
  }
  std::printf("%.9f %.9f %lld %ld %ld %.9f %.9f\n", firstSeconds, warmSeconds, static_cast<long long>(peak),
              firstFaults, warmFaults, firstCpu, warmCpu);
  return 0;
}

int RunProbe(const char* folder, int32_t seconds, int32_t count) {
  if (!LoadBenchUnit(folder)) return 3;
  const std::vector<int16_t> speech = ReadBenchSpeech(folder);
  const std::vector<int16_t> recording(speech.begin(), speech.begin() + seconds * 16000);
  for (int32_t i = 0; i < count; ++i) {
    std::vector<int16_t> samples = recording;
    benchmark::DoNotOptimize(SpeechEvaluate(samples.data(), static_cast<int32_t>(samples.size()), 0, 1));
  }
  std::printf("peak heap %lld bytes\n", static_cast<long long>(gPeak.load()));
  return 0;
}

// Instruction counts of the front end and of model loading alone.
int RunFeaturesProbe(const char* folder, int32_t seconds, int32_t count) {
  const std::vector<int16_t> speech = ReadBenchSpeech(folder);
  Waveform waveform;
  waveform.samples.assign(speech.begin(), speech.begin() + seconds * 16000);
  waveform.sampleCount = seconds * 16000;
  for (int32_t i = 0; i < count; ++i) benchmark::DoNotOptimize(ComputeFeatures(waveform, true).values.data());
  return 0;
}

int RunLoadProbe(const char* folder, int32_t count) {
  const std::string path = std::string(folder) + "/unit.dll";
  for (int32_t i = 0; i < count; ++i) {
    AcousticModelSet set;
    if (!LoadAcousticModel(set, path.c_str())) return 3;
    benchmark::DoNotOptimize(set.states.data());
  }
  return 0;
}

std::string gSelf;

struct Folder {
  TempDir dir;
  bool ready = WriteBenchUnit(dir.path());
};

Folder& TheFolder() {
  static Folder folder;
  return folder;
}

void BM_FirstEvaluationInAFreshProcess(benchmark::State& state) {
  Folder& folder = TheFolder();
  if (!folder.ready) {
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  double firstTotal = 0.0;
  double warmTotal = 0.0;
  double peak = 0.0;
  double firstCpuTotal = 0.0;
  double warmCpuTotal = 0.0;
  double faultsTotal = 0.0;
  for (auto _ : state) {
    const std::string command =
        gSelf + " --child " + folder.dir.path().string() + " " + std::to_string(state.range(0));
    FILE* child = popen(command.c_str(), "r");
    double first = 0.0;
    double warm = 0.0;
    long long bytes = 0;
    long firstFaults = 0;
    long warmFaults = 0;
    double firstCpu = 0.0;
    double warmCpu = 0.0;
    const bool read =
        child != nullptr && std::fscanf(child, "%lf %lf %lld %ld %ld %lf %lf", &first, &warm, &bytes,
                                        &firstFaults, &warmFaults, &firstCpu, &warmCpu) == 7;
    if (child != nullptr) pclose(child);
    if (!read) {
      state.SkipWithError("the child did not report");
      return;
    }
    state.SetIterationTime(first);
    firstTotal += first;
    warmTotal += warm;
    firstCpuTotal += firstCpu;
    warmCpuTotal += warmCpu;
    faultsTotal += static_cast<double>(firstFaults);
    peak = std::max(peak, static_cast<double>(bytes));
  }
  state.counters["warm_ms"] = 1000.0 * warmTotal / static_cast<double>(state.iterations());
  state.counters["first_over_warm"] = firstTotal / warmTotal;
  state.counters["peak_heap_MB"] = peak / (1024.0 * 1024.0);
  state.counters["first_over_warm_cpu"] = firstCpuTotal / warmCpuTotal;
  state.counters["first_page_faults"] = faultsTotal / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstEvaluationInAFreshProcess)
    ->Arg(2)
    ->Arg(5)
    ->Arg(20)
    ->ArgName("seconds")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

}  // namespace pelutiko

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
    return pelutiko::RunChild(argv[2], std::atoi(argv[3]));
  if (argc == 5 && std::strcmp(argv[1], "--probe") == 0)
    return pelutiko::RunProbe(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "--probe-features") == 0)
    return pelutiko::RunFeaturesProbe(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 4 && std::strcmp(argv[1], "--probe-load") == 0)
    return pelutiko::RunLoadProbe(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "--make-unit") == 0) return pelutiko::WriteBenchUnit(argv[2]) ? 0 : 1;
  pelutiko::gSelf = "/proc/" + std::to_string(getpid()) + "/exe";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
