// The progress page with a year of daily practice in the history.
// BM_ProgressPageShown: from the "progress" command to the page reporting that the history is
// drawn (numbers, both charts, the phrase table), in the real movie host. Needs a display:
//   xvfb-run -a build/bench/progress_bench
// BM_ProgressData: the host's part alone (read the file, summarise, JSON).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "history/history_store.h"
#include "history/local_practice_history.h"
#include "movie/dispatcher.h"
#include "movie/navigation.h"
#include "shell/course_scheme.h"
#include "shell/movie_view.h"
#include "tests/movie/fakes.h"

namespace pelutiko {

namespace {

constexpr int kDays = 365;

// A year of practice for "tom": every day one or two practices of 8 to 16 answers.
bool WriteYear(const QString& file) {
  auto opened = HistoryStore::Open(file.toStdString(), HistoryAccess::kReadWrite, std::chrono::seconds(1));
  if (!opened) return false;
  HistoryStore& store = **opened;
  std::mt19937 random(7);
  const int64_t now = SystemNowMs();
  const char* words[] = {"hello", "good morning", "red", "blue", "cat", "a red apple", "see you tomorrow"};
  return store
      .Transaction([&]() -> Status {
        for (int day = kDays; day > 0; --day) {
          int64_t t = now - day * 86400000LL;
          for (int practice = 0; practice < 1 + static_cast<int>(random() % 2); ++practice) {
            const std::string unit = std::to_string(1 + random() % 8);
            auto session = store.OpenSession("tom", unit, t);
            if (!session) return Fail(session.reason());
            for (int i = 0; i < 8 + static_cast<int>(random() % 9); ++i) {
              t += 30000;
              const int index = static_cast<int>(random() % 7);
              Status added =
                  store.AddAnswer({t, "tom", unit, index, words[index], static_cast<int32_t>(random() % 101),
                                   std::string(words[index]) + ":" + std::to_string(random() % 2), *session});
              if (!added) return added;
            }
            if (Status closed = store.CloseSession(*session, t + 60000); !closed) return closed;
            t += 3600000;
          }
        }
        return {};
      })
      .ok();
}

struct Fixture {
  QTemporaryDir dir;
  QString file = dir.path() + QStringLiteral("/history.sqlite");
  bool ok = WriteYear(file);
};

Fixture& Year() {
  static Fixture fixture;
  return fixture;
}

void BM_ProgressData(benchmark::State& state) {
  if (!Year().ok) {
    state.SkipWithError("cannot write the history");
    return;
  }
  LocalPracticeHistory history({Year().file, QString(), nullptr, SystemNowMs});
  size_t bytes = 0;
  for (auto _ : state) bytes = history.ProgressData(QStringLiteral("tom")).size();
  state.counters["json_chars"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProgressData)->Unit(benchmark::kMillisecond);

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// CPU time (ms) used so far by this process and every process it started (the web engine's
// helpers, whose renderer draws the page): on a machine shared with other work this shows the work
// itself where the wall time also counts the waiting.
double TreeCpuMs() {
  std::map<long, std::pair<long, double>> processes;  // pid: parent, CPU ticks
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long parent = 0;
    double skip = 0, utime = 0, stime = 0;
    fields >> state >> parent;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> utime >> stime;
    processes[std::stol(name)] = {parent, utime + stime};
  }
  const long self = getpid();
  double ticks = 0;
  for (const auto& [pid, info] : processes) {
    for (long p = pid, hops = 0; p > 1 && hops < 16; ++hops) {
      if (p == self) {
        ticks += info.second;
        break;
      }
      auto it = processes.find(p);
      if (it == processes.end()) break;
      p = it->second.first;
    }
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The program's movie host over the demo course, with navigation and the year's history.
struct Host {
  MovieView view{QStringLiteral(PELUTIKO_COURSE_FOLDER "/Resource")};
  FakeSettings settings;
  FakeBoxes boxes;
  FakeEngine engine;
  SideLog log;
  FakeAccount account{log};
  FakeAnswer answer{log};
  FakeWindow window{log};
  LocalPracticeHistory history{{Year().file, QString(), nullptr, SystemNowMs}};
  CourseNavigation navigation{NavigationParts{QStringLiteral(PELUTIKO_COURSE_FOLDER), view, settings, boxes,
                                              engine, answer, account, window, 1, &history}};
  bool painted = false;

  Host() {
    settings.values[QStringLiteral("userId")] = QStringLiteral("tom");
    view.resize(1280, 800);
    view.show();
    QObject::connect(&view, &MovieView::MoviePainted, [this] { painted = true; });
  }
  // Back on the start movie, painted; false when it never was.
  bool Home() {
    painted = false;
    navigation.CloseAll();
    return WaitFor([&] { return painted; }, 30000);
  }
};

// The time runs from the command to `shown` becoming true.
void TimeCommand(benchmark::State& state, const std::function<void(Host&)>& command,
                 const std::function<bool(Host&)>& shown) {
  if (!Year().ok) {
    state.SkipWithError("cannot write the history");
    return;
  }
  Host host;
  double cpuMs = 0;
  double firstMs = -1;
  double slowestMs = 0;
  for (auto _ : state) {
    if (!host.Home()) {
      state.SkipWithError("the start movie was never painted (is there a display?)");
      break;
    }
    host.painted = false;
    const double cpuStart = TreeCpuMs();
    const auto start = std::chrono::steady_clock::now();
    command(host);
    if (!WaitFor([&] { return shown(host); }, 30000)) {
      state.SkipWithError("the page never showed");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    cpuMs += TreeCpuMs() - cpuStart;
    if (firstMs < 0) firstMs = seconds * 1000;
    slowestMs = std::max(slowestMs, seconds * 1000);
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
  // A parent opens the page once per run: the first opening, with nothing of the page cached yet,
  // is the one that counts.
  state.counters["first_ms"] = firstMs;
  state.counters["slowest_ms"] = slowestMs;
}

void BM_ProgressPageShown(benchmark::State& state) {
  TimeCommand(
      state, [](Host& h) { h.navigation.Progress(); },
      [](Host& h) { return !h.view.GetVariable(QStringLiteral("progressShown")).isEmpty(); });
}
BENCHMARK(BM_ProgressPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// For comparison on the same machine at the same time: "Unit" to the lesson's first painted frame.
void BM_LessonPagePainted(benchmark::State& state) {
  TimeCommand(
      state, [](Host& h) { h.navigation.Unit(QStringLiteral("1")); }, [](Host& h) { return h.painted; });
}
BENCHMARK(BM_LessonPagePainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

}  // namespace pelutiko

int main(int argc, char** argv) {
  pelutiko::RegisterCourseScheme();
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
