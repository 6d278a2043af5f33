// How long the GUI thread's event loop stops while the program works: a 1 ms timer stamps the
// loop, and the counter max_gap_ms is the longest time between two stamps (the loop's longest
// stall, plus up to a millisecond of the timer's own period); gaps_over_16ms counts the stalls
// longer than a frame at 60 Hz.
//  - BM_GuiStallDuringAnswer/<seconds>: one answer of about 5 or 20 s from RecordStart to the
//    movie's "ShowRight": the scripted microphone delivers a 50 ms block every 50 ms, the scripted
//    speakers take a 100 ms chunk every 100 ms (both from a clock thread of their own, as the
//    sound server's callbacks come), the program's 300 ms pause, and the speech engine
//    scoring on the demo course's largest unit (Resource/unit1).
//  - BM_GuiStallIdle: the event loop with nothing to do, two seconds (the machine's floor).
//  - BM_GuiStallOpeningUnit/<how>: loading Resource/unit1 as "Practice" does and unloading it as
//    "closeAll" does; how 0 calls the engine on the GUI thread (as before), 1 through the engine
//    loader (the program now).
//  - BM_GuiStallSignInToSilentServer/<how>: a sign-in to a server that accepts the connection and
//    never answers, with a course time-out of 2 s (the default 60 s stalls the same way, only
//    longer); how 0 makes the request on the GUI thread (as before), 1 is the program's "login".
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <fstream>

#include "account/account_wiring.h"
#include "audio/answer_scorer.h"
#include "audio/engine_unit_loader.h"
#include "common/course_settings.h"
#include "movie/settings_store.h"
#include "speech/engine/speech_engine.h"
#include "tests/account/qt_fakes.h"
#include "tests/account/test_server.h"
#include "tests/audio/cycle_harness.h"
#include "tests/features/speech_fixture.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

using Clock = std::chrono::steady_clock;

// Stamps the event loop every millisecond while it exists.
class LoopStamps {
 public:
  LoopStamps() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.callOnTimeout([this] {
      const auto now = Clock::now();
      if (now - last_ > std::chrono::milliseconds(16)) ++over16_;
      maxGap_ = std::max(maxGap_, now - last_);
      last_ = now;
    });
    last_ = Clock::now();
    timer_.start(1);
  }
  double MaxGapMs() const { return std::chrono::duration<double, std::milli>(maxGap_).count(); }
  int Over16() const { return over16_; }

 private:
  QTimer timer_;
  Clock::time_point last_;
  int over16_ = 0;
  Clock::duration maxGap_{};
};

// Runs the event loop until `done`, at most a minute.
void RunUntil(const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::minutes(1);
  while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

const std::string kCourse = PELUTIKO_COURSE_FOLDER;

std::string UnitFile(const char* extension) { return kCourse + "/Resource/unit1." + extension; }

int32_t CourseKeySeed() {
  const auto seed = CourseSettings::LoadFromProgramFolder(kCourse).KeySeed();
  if (!seed) {
    std::fprintf(stderr, "the course has no keySeed\n");
    std::exit(1);
  }
  return *seed;
}

void Report(benchmark::State& state, double worst, int over16) {
  state.counters["max_gap_ms"] = worst;
  state.counters["gaps_over_16ms"] = over16;
}

// espeak-ng speech of `seconds` in steady low noise, with 0.5 s of quiet before and 1.5 s after.
std::vector<int16_t> Answer(int seconds) {
  static TempDir folder;
  const auto wav = folder / "speech.wav";
  if (!SpeakToWav("en",
                  "Once upon a time a little rabbit lived in a green field near the river. Every morning "
                  "he ran to the water to drink and to look at the fish. One day he met a tall bird.",
                  wav)) {
    std::fprintf(stderr, "espeak-ng or sox failed\n");
    std::exit(1);
  }
  const std::vector<int16_t> spoken = LoadWaveform(wav).samples;
  std::vector<int16_t> speech;
  for (size_t i = 0; speech.size() < static_cast<size_t>(seconds) * 16000 - 40000; ++i) {
    speech.push_back(spoken[i % spoken.size()]);
  }
  return Mix(SteadyNoise(speech.size() + 8000 + 24000, 30), speech, 8000);
}

void BM_GuiStallDuringAnswer(benchmark::State& state) {
  EngineUnitLoader loader{TheSpeechEngine()};
  if (loader.Init(UnitFile("dll"), "", CourseKeySeed()) != 0 || loader.LoadPhrases(UnitFile("dat")) == 0) {
    state.SkipWithError("cannot load Resource/unit1");
    return;
  }
  loader.SetThresholds(0.6f, 0.5f);
  const std::vector<int16_t> heard = Answer(static_cast<int>(state.range(0)));
  double worst = 0;
  int over16 = 0;
  double segmentMs = 0;
  for (auto _ : state) {
    CycleHarness h(std::chrono::milliseconds(1000), std::make_unique<EngineScorer>(TheSpeechEngine()),
                   std::chrono::milliseconds(300));
    h.cycle->PrepareRecording();
    h.input->Feed(heard);
    // The devices' clock runs on a thread of its own, as the sound server's does: the
    // microphone's blocks are 50 ms, the speakers' chunks 100 ms.
    std::atomic<bool> stop{false};
    LoopStamps stamps;
    const auto start = Clock::now();
    h.cycle->RecordStart(0);
    std::thread devices([&] {
      for (int tick = 1; !stop; ++tick) {
        std::this_thread::sleep_until(start + tick * std::chrono::milliseconds(50));
        h.input->Deliver(1);
        if (tick % 2 == 0) h.output->Finish(1);
      }
    });
    RunUntil([&] { return h.movie.calls.contains("ShowRight"); });
    stop = true;
    devices.join();
    const auto end = Clock::now();
    worst = std::max(worst, stamps.MaxGapMs());
    over16 += stamps.Over16();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    segmentMs = (h.cycle->members().sampleCount - h.cycle->members().voiceStart) / 16.0;
    if (!h.movie.calls.contains("ShowRight")) state.SkipWithError("no score reached the movie");
  }
  loader.Reset();
  Report(state, worst, over16);
  state.counters["segment_ms"] = segmentMs;
}
BENCHMARK(BM_GuiStallDuringAnswer)->Arg(5)->Arg(20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor on this machine: the event loop doing nothing for two seconds. On a machine busy with
// other work the process itself is switched out now and then; that shows here too.
void BM_GuiStallIdle(benchmark::State& state) {
  double worst = 0;
  int over16 = 0;
  for (auto _ : state) {
    LoopStamps stamps;
    QTimer::singleShot(2000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    worst = std::max(worst, stamps.MaxGapMs());
    over16 += stamps.Over16();
  }
  Report(state, worst, over16);
}
BENCHMARK(BM_GuiStallIdle)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GuiStallOpeningUnit(benchmark::State& state) {
  const int32_t seed = CourseKeySeed();
  EngineUnitLoader loader{TheSpeechEngine()};
  double worst = 0;
  int over16 = 0;
  for (auto _ : state) {
    LoopStamps stamps;
    bool loaded = false;
    // Leave the loop a moment to settle, then load and unload.
    QTimer::singleShot(5, [&] {
      if (state.range(0) == 0) {
        loaded = SpeechInit(UnitFile("dll").c_str(), "", seed) == 0 && SpeechLoadPhrases(UnitFile("dat").c_str()) > 0;
        SpeechReset();
      } else {
        loaded = loader.Init(UnitFile("dll"), "", seed) == 0 && loader.LoadPhrases(UnitFile("dat")) > 0;
        loader.Reset();
      }
      QTimer::singleShot(5, [&] { QCoreApplication::exit(0); });
    });
    QCoreApplication::exec();
    if (!loaded) state.SkipWithError("cannot load Resource/unit1");
    worst = std::max(worst, stamps.MaxGapMs());
    over16 += stamps.Over16();
  }
  Report(state, worst, over16);
}
BENCHMARK(BM_GuiStallOpeningUnit)->ArgName("loader")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_GuiStallSignInToSilentServer(benchmark::State& state) {
  TestServer* self = nullptr;
  TestServer silent([&self](int connection) { self->Hold(connection); });
  self = &silent;
  TempDir folder;
  std::filesystem::create_directories(folder / "Resource");
  std::ofstream((folder / "Resource" / "course.ini").string())
      << "[account]\naccountServer = " << silent.address() << "\nloginServer = " << silent.address()
      << "\nsignSalt = salt\naccountConnectTimeout = 2\naccountTimeout = 2\n";
  const CourseSettings course = CourseSettings::LoadFromProgramFolder(folder.path().string());
  RecordingMovieHost movie;
  movie.variables[QStringLiteral("userId")] = QStringLiteral("pupil");
  movie.variables[QStringLiteral("passWord")] = QStringLiteral("pw");
  struct Settings : SettingsStore {
    QString ReadSetting(const QString&) override { return {}; }
    bool WriteSetting(const QString&, const QString&) override { return true; }
  } settings;
  RecordingBoxes boxes;
  IdleWindow window;
  NoUnitLoaded unit;
  auto account = MakeCourseAccountCommands(
      ProgramParts{QString::fromStdString(folder.path().string()), movie, settings, boxes, course, window, unit});
  CurlHttpGet blocking(CurlOptionsFor(AccountConfigFromCourse(course)));
  double worst = 0;
  int over16 = 0;
  for (auto _ : state) {
    LoopStamps stamps;
    QTimer::singleShot(5, [&] {
      if (state.range(0) == 0) {
        blocking.Get("http://" + silent.address() + "/user/adapter_login");
      } else {
        account->Login();
      }
      QTimer::singleShot(5, [&] { QCoreApplication::exit(0); });
    });
    QCoreApplication::exec();
    worst = std::max(worst, stamps.MaxGapMs());
    over16 += stamps.Over16();
  }
  state.counters["box_shown"] = boxes.shown.size();
  Report(state, worst, over16);
}
BENCHMARK(BM_GuiStallSignInToSilentServer)
    ->ArgName("login")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelutiko

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
