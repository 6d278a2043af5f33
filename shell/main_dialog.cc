#include "shell/main_dialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "audio/engine_unit_loader.h"
#include "common/free_heap.h"
#include "common/serial_worker.h"
#include "movie/account_commands.h"
#include "movie/answer_cycle.h"
#include "movie/course_state_variables.h"
#include "movie/dispatcher.h"
#include "movie/family_commands.h"
#include "movie/navigation.h"
#include "movie/practice_history.h"
#include "movie/speech_unit_loader.h"
#include "shell/course_folder.h"
#include "shell/diagnostics.h"
#include "shell/message_box.h"
#include "shell/movie_view.h"
#include "shell/private_folder.h"
#include "shell/settings_store.h"
#include "shell/shell_texts.h"
#include "shell/single_copy.h"
#include "shell/speech_log.h"
#include "shell/startup_trace.h"
#include "shell/subsystems.h"
#include "speech/engine/speech_engine.h"

namespace pelutiko {

bool CopyMovieFile(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = in.readAll();
  if (in.error() != QFile::NoError) return false;
  QFile out(target);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  if (out.write(bytes) != bytes.size()) return false;
  return out.flush();
}

namespace {

// Which course runs, and which of its settings are there (never their values: the salt is secret).
void LogCourse(const QString& programFolder, const CourseSettings& course) {
  QStringList present, missing;
  for (const char* key : {"accountServer", "loginServer", "signSalt", "keySeed"}) {
    (course.Value(key) ? present : missing) << QLatin1StringView(key);
  }
  qCInfo(lcShell).noquote() << "course" << programFolder + QStringLiteral("/Resource") << "settings present:"
                            << (present.isEmpty() ? QStringLiteral("none") : present.join(u','))
                            << "missing:" << (missing.isEmpty() ? QStringLiteral("none") : missing.join(u','))
                            << "keySeed valid:" << course.KeySeed().has_value();
}

}  // namespace

MainDialog::MainDialog(QWidget* parent, MessageBoxes* boxes, SettingsStore* settings,
                       SpeechUnitLoader* engine, AnswerCycle* answer)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint),
      speech_(std::make_unique<SpeechEngine>()),
      answer_(answer) {
  RouteSpeechDiagnostics(*speech_);
  if (!boxes) {
    ownBoxes_ = std::make_unique<QtMessageBoxes>(this);
    boxes = ownBoxes_.get();
  }
  if (!settings) {
    ownSettings_ = std::make_unique<QtSettingsStore>();
    settings = ownSettings_.get();
  }
  if (!engine) {
    ownEngine_ = std::make_unique<EngineUnitLoader>(*speech_);
    engine = ownEngine_.get();
  }
  boxes_ = boxes;
  settings_ = settings;
  engine_ = engine;
  appIcon = QIcon(QStringLiteral(":/pelutiko/pelutiko.png"));
  setAttribute(Qt::WA_OpaquePaintEvent);
}

MainDialog::~MainDialog() {
  if (soundReady_.valid()) soundReady_.get();
  // The branches hold references to the dialog's parts; they go first.
  dispatcher_.reset();
  family_.reset();
  navigation_.reset();
  ownAnswer_.reset();
  history_.reset();
  account_.reset();
  // Nothing queued for the engine worker may outlive the engine.
  EngineWorker().Run([] {}).wait();
}

bool MainDialog::StartUp() {
  // The movie host covers the whole dialog.
  programFolder_ = QDir::currentPath();
  movieView_ = new MovieView(programFolder_ + QStringLiteral("/Resource"), this);
  StartupStamp("view");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(movieView_);
  connect(movieView_, &MovieView::FSCommand, this, &MainDialog::OnMovieCommand);
  connect(movieView_, &MovieView::EscapePressed, this, &MainDialog::RequestClose);

  bool systemSettings = false;
  course_ = LoadCourseSettings(programFolder_, QString::fromLatin1(kSystemCourseSettings), &systemSettings);
  if (systemSettings) {
    qCInfo(lcShell).noquote() << "the course has no settings of its own; read" << kSystemCourseSettings;
  }
  engine_->SetAllPhrasesCompete(course_.AllPhrasesCompete());
  LogCourse(programFolder_, course_);
  ProgramParts parts{programFolder_, *movieView_, *settings_, *boxes_, course_, *this, *this, this};
  account_ = MakeAccountCommands(parts);
  history_ = MakePracticeHistory(parts, *speech_);
  parts.recorder = history_.get();
  if (!answer_) {
    ownAnswer_ = MakeAnswerCycle(parts, *speech_);
    answer_ = ownAnswer_.get();
  }
  navigation_ = std::make_unique<CourseNavigation>(NavigationParts{programFolder_, *movieView_, *settings_,
                                                                   *boxes_, *engine_, *answer_, *account_,
                                                                   *this, course_.KeySeed(), history_.get()});
  dispatcher_ = std::make_unique<MovieDispatcher>(*navigation_, *account_, *answer_);
  family_ = MakeFamilyCommands(parts, *navigation_);
  dispatcher_->SetFamilyCommands(family_.get());

  StartupStamp("parts");
  account_->StartUpMachineDigest();
  // The mixers and the sound server can take a few hundred milliseconds: they are opened once the
  // start movie has painted, so that they do not compete with the window and the movie for the
  // processor (a movie command that comes sooner opens them first).
  connect(movieView_, &MovieView::MoviePainted, this, &MainDialog::FinishStartUp, Qt::SingleShotConnection);
  const QString privateFolder = PrivateFolder();

  setWindowIcon(appIcon);
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());
  StartupStamp("window prepared");
  showMaximized();
  StartupStamp("shown");

  const QString source = ResourcePath(programFolder_, QStringLiteral("main.html"));
  startMoviePath_ = privateFolder + QStringLiteral("/tikomain.html");
  if (privateFolder.isEmpty() || !CopyMovieFile(source, startMoviePath_)) {
    qCWarning(lcShell).noquote() << "no start movie: cannot copy" << source << "to"
                                 << (privateFolder.isEmpty() ? QStringLiteral("a private folder")
                                                             : startMoviePath_);
    boxes_->Inform(QString::fromUtf8(kMessageNoStartMovie));
    ending_ = true;
    done(QDialog::Rejected);
    return false;
  }
  movieView_->SetMovie(startMoviePath_);
  StartupStamp("movie set");
  movieView_->TakeFocus();

  account_->HandOverUserId();
  HandOverCourseState(*movieView_, *account_, *settings_);

  setWindowTitle(QString::fromUtf8(kWindowTitle));
  // A second copy started by the user finds this window; it comes to the front while the second
  // copy says that the program is already running.
  titleServer_ = AnnounceTitle(windowTitle(), this, [this] { BringToFront(); });
  StartupStamp("started");

  return true;
}

void MainDialog::FinishStartUp() {
  if (startUpFinished_) return;
  startUpFinished_ = true;
  // Fixed from the start, the thresholds made every large block of the web engine's start-up a
  // mapping of its own, mapped, zeroed and unmapped again: a fifth more processor time before the
  // first frame. What they are for (large blocks going back when freed, over many answers)
  // begins with the first movie command.
  FixHeapThresholds();
  PrepareSound();
}

void MainDialog::PrepareSound() {
  if (soundStarted_ || !answer_) return;
  soundStarted_ = true;
  soundReady_ = std::async(std::launch::async, [answer = answer_] {
    answer->MicrophoneLevel(100);
    answer->PrepareRecording();
  });
}

void MainDialog::WaitForSound() {
  PrepareSound();
  if (soundReady_.valid()) soundReady_.get();
}

void MainDialog::OnMovieCommand(const QString& command, const QString& argument) {
  // A command in the first moments after start-up may come before the first painted frame, or
  // find the sound devices still opening.
  FinishStartUp();
  WaitForSound();
  if (dispatcher_ && !ending_) dispatcher_->OnMovieCommand(command, argument);
}

void MainDialog::RequestClose() {
  if (ending_) return;
  if (!boxes_->Confirm(QString::fromUtf8(kMessageConfirmExit))) return;
  WaitForSound();
  StopSound();
  answer_->ReleaseRecording();
  EndProgram();
}

void MainDialog::Minimize() { showMinimized(); }

void MainDialog::BringToFront() {
  if (ending_) return;
  if (isMinimized()) showMaximized();
  raise();
  activateWindow();
  qCInfo(lcShell) << "another copy was started: the window comes to the front";
}

void MainDialog::EndProgram() {
  ending_ = true;
  // A sign-in or registration still waiting for its server is given up.
  if (account_) account_->AbandonRequests();
  done(QDialog::Accepted);
}

void MainDialog::ShowWaiting(bool waiting) {
  if (waiting) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

bool MainDialog::OpenBrowser(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

bool MainDialog::EngineLoaded() const { return navigation_ && navigation_->EngineLoaded(); }

void MainDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (isMinimized()) {
    const int size = style()->pixelMetric(QStyle::PM_LargeIconSize);
    painter.drawPixmap((width() - size + 1) / 2, (height() - size + 1) / 2, appIcon.pixmap(size, size));
    return;
  }
  painter.fillRect(rect(), QColor(0x11, 0x11, 0x11));
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The dialog has no default button: Enter does nothing.
      return;
    case Qt::Key_Escape:
      RequestClose();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void MainDialog::closeEvent(QCloseEvent* event) {
  // The system close command is a close request like Escape; done() ends the dialog itself.
  if (ending_) {
    event->accept();
    return;
  }
  event->ignore();
  RequestClose();
}

void MainDialog::reject() { RequestClose(); }

bool MainDialog::event(QEvent* event) {
  if (event->type() >= QEvent::User && answer_ && answer_->HandleEvent(event)) return true;
  return QDialog::event(event);
}

}  // namespace pelutiko
