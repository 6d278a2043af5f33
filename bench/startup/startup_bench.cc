// Program start-up to the first painted frame of the start movie.
// Each iteration starts a fresh process (this program in its child role) that runs the same
// start-up as pelutiko: application object, diagnostics log (argument 1; 0 leaves it out, to show
// its cost), movie host check, second-copy check, main dialog, start movie. The time runs from
// starting the process to the child reporting that the start movie's first frame has been
// painted. Needs a display: xvfb-run -a build/bench/startup_bench
#include <chrono>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "shell/application.h"
#include "shell/course_scheme.h"
#include "shell/diagnostics.h"
#include "shell/main_dialog.h"
#include "shell/movie_view.h"
#include "shell/shell_texts.h"
#include "shell/single_copy.h"

namespace pelutiko {

namespace {

const char kChildRole[] = "PELUTIKO_STARTUP_CHILD";
const char kChildLog[] = "PELUTIKO_STARTUP_LOG";

int RunChild(int argc, char** argv) {
  RegisterCourseScheme();
  QApplication application(argc, argv);
  if (qEnvironmentVariableIntValue(kChildLog) == 1) {
    StartDiagnostics(false);
    qCInfo(lcShell) << "started";
  }
  if (!MovieHostAvailable() || WindowWithTitleExists(QString::fromUtf8(kWindowTitle))) return 2;
  MainDialog dialog;
  if (!dialog.StartUp()) return 3;
  QObject::connect(dialog.view(), &MovieView::MoviePainted, [] {
    fputs("painted\n", stdout);
    fflush(stdout);
    _exit(0);
  });
  dialog.exec();
  return 4;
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
