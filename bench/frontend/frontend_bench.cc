// Speech front end speed: the real FFT against FFTW's single-precision real-to-complex
// transform, the power spectrum of one frame, and the features of 2 s and 20 s of speech,
// with the numpy reference on the same 20 s recording as a peer.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/wav_reader.h"
#include "speech/features/features.h"
#include "speech/features/fft.h"
#include "speech/features/fft_instruction_set.h"

namespace pelutiko {

namespace {

std::vector<float> TestSignal(int n) {
  std::vector<float> x(n);
  for (int t = 0; t < n; ++t) {
    x[t] = static_cast<float>(std::sin(0.05 * t) * 3000.0 + std::cos(1.3 * t) * 500.0);
  }
  return x;
}

// The 20 s recording, made once per run with make_speech.sh.
const std::string& SpeechPath() {
  static const std::string path = [] {
    const std::string wav = (std::filesystem::temp_directory_path() /
                             ("pelutiko-bench-speech-" + std::to_string(::getpid()) + ".wav"))
                                .string();
    const std::string command = std::string("bash '") + PELUTIKO_MAKE_SPEECH + "' '" + wav + "' 20";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "cannot make the speech recording\n");
      std::exit(1);
    }
    std::atexit([] { std::filesystem::remove(SpeechPath()); });
    return wav;
  }();
  return path;
}

const Waveform& Speech20s() {
  static const Waveform waveform = [] {
    Waveform w;
    if (const Status read = ReadSpeechWav(SpeechPath(), w); !read) {
      std::fprintf(stderr, "%s\n", read.reason().c_str());
      std::exit(1);
    }
    return w;
  }();
  return waveform;
}

Waveform FirstSeconds(const Waveform& whole, int seconds) {
  Waveform part = whole;
  part.samples.resize(static_cast<size_t>(seconds) * 16000);
  part.sampleCount = static_cast<int32_t>(part.samples.size());
  return part;
}

void BM_RealFft512(benchmark::State& state) {
  const std::vector<float> input = TestSignal(512);
  std::vector<float> data(512);
  for (auto _ : state) {
    data = input;
    RealFft(data.data(), 512);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RealFft512);

// The plain x86-64 build of the same kernels, which RealFft uses without AVX2.
void BM_RealFft512Plain(benchmark::State& state) {
  const std::vector<float> input = TestSignal(512);
  std::vector<float> data(512);
  for (auto _ : state) {
    data = input;
    RealFftWith(FftInstructionSet::kPlain, data.data(), 512);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RealFft512Plain);

// Peer: FFTW with a measured plan, including the same copy of the input per transform.
void BM_FftwR2c512(benchmark::State& state) {
  const std::vector<float> input = TestSignal(512);
  float* in = fftwf_alloc_real(512);
  fftwf_complex* out = fftwf_alloc_complex(257);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(512, in, out, FFTW_MEASURE);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), in);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_FftwR2c512);

void BM_PowerSpectrum400(benchmark::State& state) {
  const std::vector<float> frame = TestSignal(400);
  for (auto _ : state) benchmark::DoNotOptimize(PowerSpectrum(frame));
}
BENCHMARK(BM_PowerSpectrum400);

void BM_ComputeFeatures(benchmark::State& state) {
  const Waveform waveform = FirstSeconds(Speech20s(), static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ComputeFeatures(waveform, true));
  // Seconds of computing per second of audio.
  state.counters["realTimeFactor"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * state.range(0),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeFeatures)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

// The per-frame path the fast one must match bit for bit, for comparison.
void BM_ComputeFeaturesStraightforward(benchmark::State& state) {
  const Waveform waveform = FirstSeconds(Speech20s(), static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ComputeFeaturesStraightforward(waveform, true));
}
BENCHMARK(BM_ComputeFeaturesStraightforward)->Arg(20)->Unit(benchmark::kMillisecond);

// Peer: the numpy reference on the same 20 s recording. Each iteration runs the script,
// which times five runs in-process; the median of those is the iteration's time, so Python's
// start-up is not counted.
void BM_NumpyReference20s(benchmark::State& state) {
  const std::string command =
      std::string("/usr/bin/python3 '") + PELUTIKO_REFERENCE_SCRIPT + "' '" + SpeechPath() + "' --time 5";
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    double milliseconds = 0;
    const bool parsed = pipe && std::fscanf(pipe.get(), "%lf", &milliseconds) == 1;
    while (pipe && std::fgetc(pipe.get()) != EOF) {
    }
    if (!parsed) {
      state.SkipWithError("numpy reference did not run");
      break;
    }
    state.SetIterationTime(milliseconds / 1000.0);
  }
}
BENCHMARK(BM_NumpyReference20s)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace pelutiko

BENCHMARK_MAIN();
