// Program start-up to the first painted frame of the start movie, and the program against the
// bare page (bare_page.cc: a plain web view showing the same movies).
//  - BM_StartupToFirstPaintedFrame/log:<0|1>: each iteration starts a fresh process (this program
//    in its child role) that runs the same start-up as pelutiko: application object, diagnostics
//    log (argument 1; 0 leaves it out, to show its cost), movie host check, second-copy check,
//    main dialog, start movie. The time runs from starting the process to the child reporting
//    that the start movie's first frame has been painted.
//  - BM_StartupAgainstBarePage: one pair per iteration, the program itself (build/pelutiko) and
//    the bare page started one after the other (which goes first alternates), each with the
//    start-up trace (shell/startup_trace.h), which times both from the moment the benchmark
//    started them to the first painted frame; the iteration's time is the program's, the
//    counters the medians of both and of the pairs' ratios, and the same for the main process's
//    processor time up to that frame (`…_cpu_ms`, `cpu_ratio`: less moved by other work on the
//    machine than the wall time). The medians of the steps both stamped on the way are printed
//    on stderr.
//  - BM_MemoryAgainstBarePage: one pair per iteration; each shows the start movie, then opens the
//    lesson movie unit1.html (the program as the movie's "Unit" command does). Two seconds after
//    each first painted frame the proportional set size (PSS, /proc/<pid>/smaps_rollup) of the
//    process and every process it started (the web engine's helpers) is read the same way for
//    both; the counters are the medians, the pairs' median ratios and the main processes'
//    anonymous memory.
// Needs a display: xvfb-run -a build/bench/startup_bench
#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDir>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>

#include "shell/application.h"
#include "shell/course_scheme.h"
#include "shell/diagnostics.h"
#include "shell/main_dialog.h"
#include "shell/movie_view.h"
#include "shell/shell_texts.h"
#include "shell/single_copy.h"
#include "shell/startup_trace.h"

namespace pelutiko {

namespace {

using Clock = std::chrono::steady_clock;

const char kChildRole[] = "PELUTIKO_STARTUP_CHILD";
const char kChildLog[] = "PELUTIKO_STARTUP_LOG";
// The lesson the child opens after the start movie; unset: it ends at the first painted frame.
const char kChildLesson[] = "PELUTIKO_STARTUP_LESSON";
const char kLesson[] = "1";
constexpr auto kSettle = std::chrono::seconds(2);

int RunChild(int argc, char** argv) {
  StartupStamp("main");
  RegisterCourseScheme();
  QApplication application(argc, argv);
  StartupStamp("application");
  if (qEnvironmentVariableIntValue(kChildLog) == 1) {
    StartDiagnostics(false);
    qCInfo(lcShell) << "started";
  }
  if (!MovieHostAvailable() || WindowWithTitleExists(QString::fromUtf8(kWindowTitle))) return 2;
  StartupStamp("checks");
  MainDialog dialog;
  StartupStamp("dialog");
  if (!dialog.StartUp()) return 3;
  const QString lesson = qEnvironmentVariable(kChildLesson);
  int painted = 0;
  QObject::connect(dialog.view(), &MovieView::MoviePainted, [&] {
    fputs("painted\n", stdout);
    fflush(stdout);
    if (lesson.isEmpty()) _exit(0);
    if (++painted == 1) dialog.OnMovieCommand(QStringLiteral("Unit"), lesson);
  });
  dialog.exec();
  return 4;
}

// A child process: the installed program, the program in this benchmark's child role (which can
// open a lesson), or the bare page. Each runs with the start-up trace (shell/startup_trace.h)
// timed from the moment just before it was started.
enum class Kind { kProgram, kChildRole, kBarePage };

class Child {
 public:
  Child(Kind kind, const QString& runtimeFolder, const char* lesson) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtimeFolder);
    env.insert("XDG_STATE_HOME", runtimeFolder + "/state");
    env.insert(kChildLog, "1");
    QString program;
    QStringList arguments;
    switch (kind) {
      case Kind::kProgram:
        program = QStringLiteral(PELUTIKO_PROGRAM);
        break;
      case Kind::kChildRole:
        program = QString::fromLocal8Bit(qgetenv("PELUTIKO_SELF"));
        env.insert(kChildRole, "1");
        if (lesson) env.insert(kChildLesson, lesson);
        break;
      case Kind::kBarePage:
        program = QStringLiteral(PELUTIKO_BARE_PAGE);
        arguments << PELUTIKO_COURSE_FOLDER;
        if (lesson) arguments << lesson;
        break;
    }
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setReadChannel(QProcess::StandardError);
    process_.setWorkingDirectory(PELUTIKO_COURSE_FOLDER);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    env.insert(kStartupTraceVariable, QString::number(now.tv_sec * 1000000000LL + now.tv_nsec));
    process_.setProcessEnvironment(env);
    process_.start(program, arguments);
  }
  ~Child() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
  }

  // Waits for the next painted frame; the time from the start to it, or a negative time. The
  // steps stamped on the way are kept in steps().
  double WaitForPaintedMs() {
    for (;;) {
      while (!output_.contains('\n')) {
        if (!process_.waitForReadyRead(60000)) return -1;
        output_ += process_.readAll();
      }
      const qsizetype end = output_.indexOf('\n');
      const QString line = QString::fromUtf8(output_.left(end));
      output_.remove(0, end + 1);
      // startup <what> wall=<ms> cpu=<ms> gui=<ms>
      const qsizetype wall = line.indexOf(QStringLiteral(" wall="));
      if (!line.startsWith(QStringLiteral("startup ")) || wall < 0) continue;
      const QString what = line.mid(8, wall - 8);
      const double ms = line.mid(wall + 6).section(u' ', 0, 0).toDouble();
      const double cpu = line.section(QStringLiteral(" cpu="), 1).section(u' ', 0, 0).toDouble();
      if (!steps_.contains(what)) steps_.insert(what, {ms, cpu});
      if (what == u"movie painted") {
        cpuMs_ = cpu;
        return ms;
      }
    }
  }
  qint64 pid() const { return process_.processId(); }
  // Each step's first stamp: wall and processor time (ms).
  const QMap<QString, QPair<double, double>>& steps() const { return steps_; }
  // The processor time of the main process (all its threads) at the last painted frame.
  double cpuMs() const { return cpuMs_; }

 private:
  QProcess process_;
  QByteArray output_;
  QMap<QString, QPair<double, double>> steps_;
  double cpuMs_ = 0;
};

// A field of /proc/<pid>/smaps_rollup in kB; 0 when the process or the field is not there.
long RollupKb(qint64 pid, const std::string& field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// The process and every process below it, from the parents in /proc/<pid>/stat.
std::vector<qint64> ProcessTree(qint64 root) {
  std::multimap<qint64, qint64> children;
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = name.toLongLong(&number);
    if (!number) continue;
    std::ifstream file("/proc/" + name.toStdString() + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The command name in parentheses may hold spaces: the parent follows the last ')' and the state.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    qint64 parent = 0;
    rest >> state >> parent;
    children.emplace(parent, pid);
  }
  std::vector<qint64> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

struct Memory {
  double pssMb = 0;       // the process and its helpers
  double mainPssMb = 0;   // the main process alone
  double mainAnonMb = 0;  // its anonymous memory (resident)
};

Memory ReadMemory(qint64 pid) {
  Memory memory;
  for (qint64 member : ProcessTree(pid)) memory.pssMb += RollupKb(member, "Pss") / 1024.0;
  memory.mainPssMb = RollupKb(pid, "Pss") / 1024.0;
  memory.mainAnonMb = RollupKb(pid, "Anonymous") / 1024.0;
  return memory;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

void BM_StartupToFirstPaintedFrame(benchmark::State& state) {
  QTemporaryDir runtime;
  for (auto _ : state) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildRole, "1");
    env.insert(kChildLog, QString::number(state.range(0)));
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("XDG_STATE_HOME", runtime.path() + "/state");
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(PELUTIKO_COURSE_FOLDER);
    const auto start = std::chrono::steady_clock::now();
    child.start(QString::fromLocal8Bit(qgetenv("PELUTIKO_SELF")), {});
    bool painted = false;
    while (child.waitForReadyRead(60000)) {
      if (child.readAll().contains("painted")) {
        painted = true;
        break;
      }
    }
    const auto end = std::chrono::steady_clock::now();
    child.waitForFinished(10000);
    if (!painted) {
      state.SkipWithError("the start movie was never painted (is there a display?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_StartupToFirstPaintedFrame)
    ->ArgName("log")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

using Steps = QMap<QString, QPair<double, double>>;

// The medians of the steps both start-ups stamp, program against bare page, on stderr.
void PrintSteps(const std::vector<Steps>& program, const std::vector<Steps>& bare) {
  QStringList order;
  for (const auto* runs : {&program, &bare}) {
    for (const auto& steps : *runs) {
      for (const QString& what : steps.keys()) {
        if (!order.contains(what)) order << what;
      }
    }
  }
  auto median = [](const std::vector<Steps>& runs, const QString& what, bool cpu = false) {
    std::vector<double> values;
    for (const auto& steps : runs) {
      if (steps.contains(what)) values.push_back(cpu ? steps.value(what).second : steps.value(what).first);
    }
    return values.empty() ? std::nan("") : Median(values);
  };
  std::sort(order.begin(), order.end(), [&](const QString& a, const QString& b) {
    const double x = median(program, a), y = median(program, b);
    return (std::isnan(x) ? median(bare, a) : x) < (std::isnan(y) ? median(bare, b) : y);
  });
  fprintf(stderr, "%-20s %10s %10s %10s %10s  (medians, ms from the start; %zu pairs)\n", "step", "program",
          "bare page", "its CPU", "bare CPU", program.size());
  for (const QString& what : order) {
    fprintf(stderr, "%-20s %10.1f %10.1f %10.1f %10.1f\n", qPrintable(what), median(program, what),
            median(bare, what), median(program, what, true), median(bare, what, true));
  }
}

void BM_StartupAgainstBarePage(benchmark::State& state) {
  QTemporaryDir runtime;
  std::vector<double> program, bare, ratios, programCpu, bareCpu, cpuRatios;
  std::vector<Steps> programSteps, bareSteps;
  for (auto _ : state) {
    double ms[2] = {-1, -1}, cpu[2] = {0, 0};  // program, bare page
    const bool programFirst = program.size() % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool isProgram = (turn == 0) == programFirst;
      Child child(isProgram ? Kind::kProgram : Kind::kBarePage, runtime.path(), nullptr);
      ms[isProgram ? 0 : 1] = child.WaitForPaintedMs();
      cpu[isProgram ? 0 : 1] = child.cpuMs();
      (isProgram ? programSteps : bareSteps).push_back(child.steps());
    }
    if (ms[0] < 0 || ms[1] < 0) {
      state.SkipWithError("a start movie was never painted (is there a display?)");
      break;
    }
    program.push_back(ms[0]);
    bare.push_back(ms[1]);
    ratios.push_back(ms[0] / ms[1]);
    programCpu.push_back(cpu[0]);
    bareCpu.push_back(cpu[1]);
    cpuRatios.push_back(cpu[0] / cpu[1]);
    state.SetIterationTime(ms[0] / 1000);
  }
  state.counters["program_ms"] = Median(program);
  state.counters["bare_ms"] = Median(bare);
  state.counters["ratio"] = Median(ratios);
  state.counters["program_cpu_ms"] = Median(programCpu);
  state.counters["bare_cpu_ms"] = Median(bareCpu);
  state.counters["cpu_ratio"] = Median(cpuRatios);
  PrintSteps(programSteps, bareSteps);
}
BENCHMARK(BM_StartupAgainstBarePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MemoryAgainstBarePage(benchmark::State& state) {
  QTemporaryDir runtime;
  // [0] the program, [1] the bare page; at the start movie and at the lesson.
  std::vector<Memory> start[2], lesson[2];
  for (auto _ : state) {
    const bool programFirst = start[0].size() % 2 == 0;
    bool painted = true;
    for (int turn = 0; turn < 2 && painted; ++turn) {
      const int who = (turn == 0) == programFirst ? 0 : 1;
      Child child(who == 0 ? Kind::kChildRole : Kind::kBarePage, runtime.path(), kLesson);
      painted = child.WaitForPaintedMs() >= 0;
      std::this_thread::sleep_for(kSettle);
      start[who].push_back(ReadMemory(child.pid()));
      painted = painted && child.WaitForPaintedMs() >= 0;
      std::this_thread::sleep_for(kSettle);
      lesson[who].push_back(ReadMemory(child.pid()));
    }
    if (!painted) {
      state.SkipWithError("a movie was never painted (is there a display?)");
      break;
    }
  }
  auto report = [&](const char* name, const std::vector<Memory>* at) {
    std::vector<double> pss[2], mainPss[2], anon[2], ratios;
    for (int who = 0; who < 2; ++who) {
      for (const Memory& memory : at[who]) {
        pss[who].push_back(memory.pssMb);
        mainPss[who].push_back(memory.mainPssMb);
        anon[who].push_back(memory.mainAnonMb);
      }
    }
    for (size_t i = 0; i < at[0].size() && i < at[1].size(); ++i) ratios.push_back(pss[0][i] / pss[1][i]);
    const std::string prefix = name;
    state.counters[prefix + "_pss_MB"] = Median(pss[0]);
    state.counters[prefix + "_bare_pss_MB"] = Median(pss[1]);
    state.counters[prefix + "_ratio"] = Median(ratios);
    state.counters[prefix + "_main_pss_MB"] = Median(mainPss[0]);
    state.counters[prefix + "_bare_main_pss_MB"] = Median(mainPss[1]);
    state.counters[prefix + "_main_anon_MB"] = Median(anon[0]);
    state.counters[prefix + "_bare_main_anon_MB"] = Median(anon[1]);
  };
  report("start", start);
  report("lesson", lesson);
}
BENCHMARK(BM_MemoryAgainstBarePage)->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace

}  // namespace pelutiko

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(pelutiko::kChildRole)) return pelutiko::RunChild(argc, argv);
  qputenv("PELUTIKO_SELF", QByteArray(argv[0]));
  // QProcess needs an application object in the parent too.
  QCoreApplication parent(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
