// The answer cycle's own costs:
//  - BM_EndOfSpeechToScore: from the capture buffer that holds the 15th quiet block to the movie's
//    "score", for a 5 s answer, on the scripted devices with a fake movie view, without the
//    300 ms pause and with playback that finishes at once; scoring by the speech engine on a unit
//    of realistic size (as the recognition benchmark builds it).
//  - BM_CaptureCallback: one capture callback (copy one 50 ms buffer, post one event); the
//    counter max_us is the worst call seen.
//  - BM_WaitingForSpeech: the process's CPU time while the real PortAudio capture listens to
//    silence from a private PulseAudio daemon, as a share of one core (counter cpu_percent), and
//    how often its threads were switched out (switches_per_s), which depends less on how busy the
//    machine is; also the wall time of PrepareRecording (prepare_ms, on the GUI thread at start-up)
//    and the time from RecordStart to the first buffer (first_block_ms).
//  - BM_EndOfSpeechToPlayback: the whole answer on the real devices of a private PulseAudio
//    daemon, whose "room" is both what the microphone hears and where the speakers play, so that
//    one recording of it holds the spoken phrase and the answer played back on the sound server's
//    own clock: from the last sample of speech to the first sample of the answer heard (the
//    iteration time; audible_end_ms to its last sample), and from the moment the program had the
//    last sample of speech to the movie's "ShowRight" (stars_ms, on the program's clock); the
//    answer played back is segment_ms long.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "audio/audio_events.h"
#include "audio/capture_device.h"
#include "audio/portaudio_wave.h"
#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_writer.h"
#include "tests/audio/cycle_harness.h"
#include "tests/audio/pulse_daemon.h"
#include "tests/features/speech_fixture.h"
#include "tests/models/model_fixtures.h"
#include "tests/recognition/speech_models.h"

namespace pelutiko {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSeed = 97531;
constexpr int32_t kPhones = 40;

// 20 s of espeak-ng speech, and a unit of ten phrases of 4 to 8 words over 40 phone models
// estimated from it, loaded into the process's engine.
const std::vector<int16_t>& LoadedUnitSpeech() {
  static std::vector<int16_t> speech;
  static TempDir folder;
  if (!speech.empty()) return speech;
  const auto wav = folder / "speech.wav";
  if (!SpeakToWav(
          "en",
          "Once upon a time a little rabbit lived in a green field near the river. Every morning he ran "
          "to the water to drink and to look at the fish. One day he met a tall bird with long legs.",
          wav)) {
    std::fprintf(stderr, "espeak-ng or sox failed\n");
    std::exit(1);
  }
  const std::vector<int16_t> spoken = LoadWaveform(wav).samples;
  for (size_t i = 0; speech.size() < 320000; ++i) speech.push_back(spoken[i % spoken.size()]);
  const FeatureMatrix features = EvaluationFeatures(speech);
  ModelBuilder builder(features, 0, 20, 32);
  const std::vector<int32_t> phones = builder.AddPhones(features, 0, features.rows, kPhones, 8, "ph");
  WriteFileBytes(folder / "unit.dll", builder.Bytes());
  TaggedPhraseFile phrases;
  uint32_t random = 2024;
  auto next = [&](uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 16) % n;
  };
  for (int32_t w = 0; w < 30; ++w) {
    LexiconEntry entry{"word" + std::to_string(w), {}};
    const uint32_t length = 2 + next(4);
    for (uint32_t k = 0; k < length; ++k) entry.modelIds.push_back(phones[next(kPhones)]);
    phrases.lexicon.push_back(entry);
  }
  for (int32_t p = 0; p < 10; ++p) {
    std::vector<std::string> words;
    const uint32_t count = 4 + next(5);
    for (uint32_t k = 0; k < count; ++k) words.push_back("word" + std::to_string(next(30)));
    phrases.phrases.push_back(words);
  }
  WriteFileBytes(folder / "unit.dat", *WriteTaggedPhraseFile(phrases, DeriveDescrambleKey(kSeed)));
  if (SpeechInit((folder / "unit.dll").c_str(), "", kSeed) != 0 ||
      SpeechLoadPhrases((folder / "unit.dat").c_str()) != 10) {
    std::fprintf(stderr, "cannot load the benchmark unit\n");
    std::exit(1);
  }
  SpeechSetThresholds(0.6f, 0.5f);
  return speech;
}

void BM_EndOfSpeechToScore(benchmark::State& state) {
  const std::vector<int16_t>& speech = LoadedUnitSpeech();
  // 0.5 s of quiet, 4.4 s of speech, then quiet: the segment (with its 0.4 s lead-in and 0.75 s
  // of trailing quiet) is about 5.5 s.
  const std::vector<int16_t> quiet = SteadyNoise(8000, 30);
  const std::vector<int16_t> heard = Concat(
      {quiet, std::vector<int16_t>(speech.begin(), speech.begin() + 70400), SteadyNoise(40 * 800, 30, 2)});
  double segment = 0;
  for (auto _ : state) {
    // Argument 1: the engine scores; 0: a fake scorer, which leaves the cycle's own share.
    CycleHarness h(std::chrono::milliseconds(1000),
                   state.range(0) ? std::make_unique<EngineScorer>(TheSpeechEngine()) : nullptr);
    h.output->autoFinish = true;
    h.cycle->PrepareRecording();
    h.input->Feed(heard);
    h.cycle->RecordStart(0);
    // Everything up to the last block before the end.
    int blocks = 0;
    while (h.cycle->members().recording && blocks < 200) {
      h.input->Deliver(1);
      h.log.Drain();
      ++blocks;
      if (h.cycle->members().voiceStarted) {
        const std::vector<double>& history = h.cycle->members().energyHistory;
        int quietRun = 0;
        const double t = h.cycle->members().minEnergy *
                         (std::log10(h.cycle->members().maxEnergy / h.cycle->members().minEnergy) + 4);
        while (quietRun < static_cast<int>(history.size()) && history[quietRun] < t) ++quietRun;
        if (quietRun == 14 && history.size() == 15) break;
      }
    }
    const auto start = Clock::now();
    h.input->Deliver(1);
    while (!h.movie.calls.contains(QStringLiteral("ShowRight"))) {
      h.log.Drain();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    segment = h.cycle->members().sampleCount - h.cycle->members().voiceStart;
  }
  state.counters["segment_s"] = segment / 16000.0;
}
BENCHMARK(BM_EndOfSpeechToScore)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Hands the device's callback to the benchmark instead of a thread.
struct DirectInput : WaveInput {
  WaveCallback callback = nullptr;
  void* instance = nullptr;
  bool Supports(int32_t) override { return true; }
  bool Open(int32_t, WaveCallback c, void* i) override {
    callback = c;
    instance = i;
    return true;
  }
  bool AddBuffer(DeviceBlock*) override { return true; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool Reset() override { return true; }
  bool Close() override { return true; }
  void Abandon() override {}
  std::string LastError() const override { return {}; }
};

void BM_CaptureCallback(benchmark::State& state) {
  EnsureApplication();
  EventLog log;
  std::vector<int16_t> storage(320000);
  auto input = std::make_shared<DirectInput>();
  CaptureDevice device(input);
  device.CaptureOpen(16000);
  device.CaptureStart(storage.data(), 320000, &log, kCaptureProgress);
  std::vector<int16_t> memory = SteadyNoise(800, 3000);
  DeviceBlock buffer{memory.data(), 1600, 1600, 0};
  double worst = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    buffer.bytesFilled = 1600;
    const auto start = Clock::now();
    input->callback(input->instance, &buffer);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    worst = std::max(worst, took);
    // A recording holds 400 buffers; the GUI thread takes the events between recordings.
    if (++calls % 400 == 0) {
      state.PauseTiming();
      log.Drain();
      log.notes.clear();
      device.CaptureStop();
      device.CaptureStart(storage.data(), 320000, &log, kCaptureProgress);
      state.ResumeTiming();
    }
  }
  state.counters["max_us"] = worst * 1e6;
}
BENCHMARK(BM_CaptureCallback)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40000);

double ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// Time on a CPU of all the process's threads, from the scheduler's own account (nanoseconds).
// getrusage's figures come from sampling at timer ticks, which on this virtual machine charged
// the short wake-ups of the audio threads ten times over.
double ProcessCpuSeconds() {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total / 1e9;
}

// One private daemon for the process: the pulse plugin keeps talking to the first one it found.
PulseDaemon& Daemon() {
  static PulseDaemon daemon;
  return daemon;
}

// The private daemon, made this process's sound server with the application started; null (and the
// benchmark marked skipped) when it could not start.
PulseDaemon* ReadyDaemon(benchmark::State& state) {
  PulseDaemon& daemon = Daemon();
  if (!daemon.running()) {
    state.SkipWithError("no private PulseAudio daemon");
    return nullptr;
  }
  daemon.UseInThisProcess();
  EnsureApplication();
  return &daemon;
}

// An answer cycle on the real PortAudio devices (the private daemon's), scoring with a fake; `log`
// hands the devices' events to it.
std::unique_ptr<RecordingCycle> RealDeviceCycle(FakeMovie& movie, FakeUnit& unit, FakeBoxes& boxes,
                                                EventLog& log) {
  auto cycle = std::make_unique<RecordingCycle>(
      RecordingCycleParts{movie, unit, boxes, &log, std::make_unique<CaptureDevice>(MakePortAudioInput()),
                          std::make_unique<PlaybackDevice>(MakePortAudioOutput()),
                          std::make_unique<FakeScorer>(), nullptr, nullptr});
  log.cycle = cycle.get();
  return cycle;
}

void BM_WaitingForSpeech(benchmark::State& state) {
  if (ReadyDaemon(state) == nullptr) return;
  EventLog log;
  FakeUnit unit;
  FakeMovie movie;
  FakeBoxes boxes;
  auto cycle = RealDeviceCycle(movie, unit, boxes, log);
  const double open0 = ProcessCpuSeconds();
  const auto prepareStart = Clock::now();
  cycle->PrepareRecording();
  state.counters["prepare_ms"] =
      std::chrono::duration<double, std::milli>(Clock::now() - prepareStart).count();
  QEventLoop opened;
  QTimer::singleShot(3000, &opened, &QEventLoop::quit);
  opened.exec();
  state.counters["open_cpu_ms"] = 1000.0 * (ProcessCpuSeconds() - open0);
  for (auto _ : state) {
    const double start0 = ProcessCpuSeconds();
    const auto recordStart = Clock::now();
    cycle->RecordStart(0);
    double firstBlock = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (firstBlock < 0 && cycle->members().lastIndex > 0) {
        firstBlock = std::chrono::duration<double, std::milli>(Clock::now() - recordStart).count();
      }
    });
    poll.start(2);
    QEventLoop settle;
    QTimer::singleShot(3000, &settle, &QEventLoop::quit);
    settle.exec();
    poll.stop();
    state.counters["first_block_ms"] = firstBlock;
    state.counters["start_cpu_ms"] = 1000.0 * (ProcessCpuSeconds() - start0);
    const double cpu0 = ProcessCpuSeconds();
    const double switches0 = ContextSwitches();
    const auto start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["switches_per_s"] = (ContextSwitches() - switches0) / wall;
    state.counters["blocks_heard"] = static_cast<double>(cycle->members().lastIndex / 800);
    cycle->CaptureStop();
  }
  log.cycle = nullptr;
  cycle->ReleaseRecording();
}
BENCHMARK(BM_WaitingForSpeech)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The first sample at or after `from` louder than `level` (the size when none is).
size_t Onset(const std::vector<int16_t>& s, size_t from, int level) {
  while (from < s.size() && std::abs(s[from]) <= level) ++from;
  return from;
}

// One past the last sample louder than `level` before the first `quiet` samples in a row that are not.
size_t SoundEnd(const std::vector<int16_t>& s, size_t from, size_t quiet, int level) {
  size_t run = 0;
  for (size_t i = from; i < s.size(); ++i) {
    run = std::abs(s[i]) <= level ? run + 1 : 0;
    if (run == quiet) return i + 1 - quiet;
  }
  return s.size() - run;
}

void BM_EndOfSpeechToPlayback(benchmark::State& state) {
  PulseDaemon* ready = ReadyDaemon(state);
  if (ready == nullptr) return;
  PulseDaemon& daemon = *ready;
  TempDir dir;
  const std::string wav = (dir / "phrase.wav").string();
  if (std::system(("espeak-ng -v en -w '" + (dir / "raw.wav").string() + "' 'hello my name is tom' && sox '" +
                   (dir / "raw.wav").string() + "' -r 16000 -c 1 -b 16 '" + wav + "' pad 1 0")
                      .c_str()) != 0 ||
      daemon.Run("pactl set-default-sink room") != 0) {
    state.SkipWithError("espeak-ng, sox or pactl failed");
    return;
  }
  constexpr int kLevel = 100;
  double audibleEnd = 0;
  double stars = 0;
  double segmentMs = 0;
  for (auto _ : state) {
    const std::string room = (dir / "room.raw").string();
    const pid_t recorder =
        daemon.Spawn("parec -d room.monitor --rate=16000 --channels=1 --format=s16le > '" + room + "'");
    EventLog log;
    FakeUnit unit;
    FakeMovie movie;
    FakeBoxes boxes;
    auto cycle = RealDeviceCycle(movie, unit, boxes, log);
    cycle->PrepareRecording();
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    cycle->RecordStart(0);
    const pid_t speaker = daemon.Spawn("paplay -d room '" + wav + "'");
    // When each count of samples had reached the program, and when the stars came.
    std::vector<std::pair<Clock::time_point, int32_t>> heard;
    Clock::time_point starsAt{};
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      const int32_t n = cycle->members().sampleCount;
      if (heard.empty() || heard.back().second != n) heard.emplace_back(Clock::now(), n);
      if (movie.calls.contains(QStringLiteral("ShowRight"))) {
        starsAt = Clock::now();
        loop.quit();
      }
    });
    poll.start(1);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();
    QEventLoop tail;
    QTimer::singleShot(1500, &tail, &QEventLoop::quit);
    tail.exec();
    kill(recorder, SIGTERM);
    PulseDaemon::Finish(recorder);
    PulseDaemon::Finish(speaker);
    const RecordingMembers& m = cycle->members();
    const std::vector<int16_t> segment(m.RecordingBuffer.begin() + m.voiceStart,
                                       m.RecordingBuffer.begin() + m.sampleCount);
    log.cycle = nullptr;
    cycle->ReleaseRecording();
    const std::vector<int16_t> recorded = ReadRaw(room);
    const size_t spoken = Onset(recorded, 0, kLevel);
    const size_t speechEnd = SoundEnd(recorded, spoken, 8000, kLevel);
    const size_t answerOnset = Onset(recorded, speechEnd, kLevel);
    const size_t segmentOnset = Onset(segment, 0, kLevel);
    const size_t segmentEnd = SoundEnd(segment, segmentOnset, 8000, kLevel);
    if (starsAt == Clock::time_point{} || answerOnset >= recorded.size() || segmentOnset >= segment.size() ||
        answerOnset < segmentOnset) {
      state.SkipWithError("the answer was not played back");
      break;
    }
    const size_t answerStart = answerOnset - segmentOnset;
    state.SetIterationTime((double(answerStart) - double(speechEnd)) / 16000.0);
    audibleEnd = (double(answerStart + segment.size()) - double(speechEnd)) / 16.0;
    segmentMs = double(segment.size()) / 16.0;
    const int32_t lastSpoken = m.voiceStart + static_cast<int32_t>(segmentEnd);
    for (const auto& [at, n] : heard) {
      if (n < lastSpoken) continue;
      stars = std::chrono::duration<double, std::milli>(starsAt - at).count();
      break;
    }
  }
  state.counters["audible_end_ms"] = audibleEnd;
  state.counters["stars_ms"] = stars;
  state.counters["segment_ms"] = segmentMs;
  daemon.Run("pactl set-default-sink speakers");
}
BENCHMARK(BM_EndOfSpeechToPlayback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace pelutiko

BENCHMARK_MAIN();
