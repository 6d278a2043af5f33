// Program start-up to the first painted frame of the start movie.
// Each iteration starts a fresh process (this program in its child role) that runs the same
// start-up as pelutiko: application object, movie host check, second-copy check, main dialog,
// start movie. The time runs from starting the process to the child reporting that the start
// movie's first frame has been painted. Needs a display: xvfb-run -a build/bench/startup_bench
#include <chrono>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "shell/application.h"
#include "shell/course_scheme.h"
#include "shell/main_dialog.h"
#include "shell/movie_view.h"
#include "shell/shell_texts.h"
#include "shell/single_copy.h"

namespace pelutiko {

namespace {

const char kChildRole[] = "PELUTIKO_STARTUP_CHILD";

int RunChild(int argc, char** argv) {
  RegisterCourseScheme();
  QApplication application(argc, argv);
  if (!MovieHostAvailable() || WindowWithTitleExists(QString::fromUtf8(kWindowTitle))) return 2;
  MainDialog dialog;
  if (!dialog.OnInitDialog()) return 3;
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
    env.insert("XDG_RUNTIME_DIR", runtime.path());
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
BENCHMARK(BM_StartupToFirstPaintedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
