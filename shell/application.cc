/*
 * Brings the process up in a fixed order and runs the dialog. The constructor sets the names,
 * starts the log and only then picks the course folder, so that the choice can be logged. Run
 * makes its checks before any dialog exists and tells the user when one fails. The destructor
 * closes the log while the QApplication is still there, since members go after the body.
 */
#include "shell/application.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>

#include "shell/course_folder.h"
#include "shell/diagnostics.h"
#include "shell/main_dialog.h"
#include "shell/message_box.h"
#include "shell/shell_texts.h"
#include "shell/single_copy.h"
#include "shell/startup_trace.h"

namespace pelutiko {

bool MovieHostAvailable() {
  // The web engine's sandbox refuses to start as root; run that way, the engine cannot start
  // unless the sandbox has been switched off on purpose.
  if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") &&
      !QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox"))) {
    return false;
  }
  // A path from the environment replaces Qt's installed one and is then the only one checked.
  QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (process.isEmpty()) {
    process =
        QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
  }
  QString resources = qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
  if (resources.isEmpty())
    resources = QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources");
  const QFileInfo processInfo(process);
  return processInfo.isFile() && processInfo.isExecutable() &&
         QFileInfo(resources + QStringLiteral("/qtwebengine_resources.pak")).isFile();
}

Application::Application(int& argc, char** argv) : application_(std::make_unique<QApplication>(argc, argv)) {
  StartupStamp("application");
  QApplication::setOrganizationName(QStringLiteral("Qor Software"));
  QApplication::setApplicationName(QStringLiteral("Tiko"));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kWindowTitle));
  QApplication::setDesktopFileName(QStringLiteral("pelutiko"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pelutiko/pelutiko.png")));
  StartDiagnostics(QCoreApplication::arguments().contains(QStringLiteral("--verbose")));
  // Read before EnterCourseFolder, which may change the current folder; the log lines below
  // compare the two.
  const QString startedIn = QDir::currentPath();
  const QString courseFolder = EnterCourseFolder(QCoreApplication::applicationDirPath());
  qCInfo(lcShell).noquote() << "PeluTiko" << QStringLiteral(PELUTIKO_VERSION) << "started in" << startedIn;
  if (courseFolder != startedIn) qCInfo(lcShell).noquote() << "no course there; working in" << courseFolder;
  StartupStamp("log");
}

Application::~Application() {
  qCInfo(lcShell) << "ended";
  StopDiagnostics();
}

bool Application::Run() {
  QtMessageBoxes boxes;
  // There is no control to register here: the user is told, and the program ends.
  if (!MovieHostAvailable()) {
    qCWarning(lcShell) << "the web engine cannot start (helper process or resources missing, or run as "
                          "root with its sandbox on)";
    boxes.Inform(QString::fromUtf8(kMessageNoMovieHost));
    return false;
  }
  // This must come before the dialog is started, because StartUp gives its own window the same
  // title and announces it.
  if (WindowWithTitleExists(QString::fromUtf8(kWindowTitle))) {
    qCInfo(lcShell) << "another copy is running";
    boxes.Inform(QString::fromUtf8(kMessageAlreadyRunning));
    return false;
  }
  StartupStamp("checks");
  {
    MainDialog dialog;
    StartupStamp("dialog");
    // The relative path counts from the folder that the constructor settled on.
    QFontDatabase::addApplicationFont(QStringLiteral("Resource/方正少儿简体.ttf"));
    // When StartUp returns false the dialog has already ended, and exec() would show it again.
    if (dialog.StartUp()) dialog.exec();
  }
  return false;
}

}  // namespace pelutiko
