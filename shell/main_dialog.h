#pragma once
// The main dialog: frameless, maximised, covered by the movie. It holds the program's areas (the
// account side, course navigation, the answer cycle) and wires them together; each owns its state.
#include <future>
#include <memory>

#include <QDialog>
#include <QIcon>

#include "common/course_settings.h"
#include "movie/dialog_window.h"
#include "movie/loaded_unit.h"

class QLocalServer;

namespace pelutiko {

class AccountCommands;
class AnswerCycle;
class MovieView;
class CourseNavigation;
class FamilyCommands;
class MessageBoxes;
class MovieDispatcher;
class PracticeHistory;
class SettingsStore;
class SpeechEngine;
class SpeechUnitLoader;

// Copies the whole source file to the target (created or truncated); true when all was written.
bool CopyMovieFile(const QString& source, const QString& target);

class MainDialog : public QDialog, public DialogWindow, public LoadedUnit {
  Q_OBJECT
 public:
  // `boxes`, `settings`, `engine` and `answer` default to the real ones; tests pass their own. The
  // dialog owns the program's one speech engine: the default unit loader, the answer cycle's
  // scorer and the practice history's phrase texts all use it.
  explicit MainDialog(QWidget* parent = nullptr, MessageBoxes* boxes = nullptr,
                      SettingsStore* settings = nullptr, SpeechUnitLoader* engine = nullptr,
                      AnswerCycle* answer = nullptr);
  ~MainDialog() override;

  // The start-up sequence. False when the dialog ended at once (no start movie).
  bool StartUp();
  // The close request: asks, and ends the program only on OK.
  void RequestClose();
  void OnMovieCommand(const QString& command, const QString& argument);

  void Minimize() override;
  // Restores the window from the task bar and raises it above the others.
  void BringToFront();
  void EndProgram() override;
  bool OpenBrowser(const QString& url) override;
  void ShowWaiting(bool waiting) override;
  // Answered by navigation once it exists; the answer cycle is made before it.
  bool EngineLoaded() const override;

  const QString& programFolder() const { return programFolder_; }
  // Only after StartUp.
  const AccountCommands& account() const { return *account_; }
  const CourseNavigation& navigation() const { return *navigation_; }
  MovieView* view() const { return movieView_; }
  const QString& startMoviePath() const { return startMoviePath_; }
  QIcon appIcon;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void accept() override {}
  bool event(QEvent* event) override;

 private:
  // First, so that it goes last: every part below may use it until it goes.
  std::unique_ptr<SpeechEngine> speech_;
  std::unique_ptr<MessageBoxes> ownBoxes_;
  std::unique_ptr<SettingsStore> ownSettings_;
  std::unique_ptr<SpeechUnitLoader> ownEngine_;
  MessageBoxes* boxes_;
  SettingsStore* settings_;
  SpeechUnitLoader* engine_;
  CourseSettings course_;
  QString programFolder_;  // the current folder at start-up; no trailing separator
  MovieView* movieView_ = nullptr;
  std::unique_ptr<AccountCommands> account_;
  std::unique_ptr<PracticeHistory> history_;
  std::unique_ptr<AnswerCycle> ownAnswer_;
  AnswerCycle* answer_ = nullptr;
  std::unique_ptr<CourseNavigation> navigation_;
  std::unique_ptr<MovieDispatcher> dispatcher_;
  std::unique_ptr<FamilyCommands> family_;
  // The microphone level and the opening of the sound devices, on a thread of their own once the
  // start movie has painted; the answer cycle is used only after they are done.
  std::future<void> soundReady_;
  bool soundStarted_ = false;
  bool startUpFinished_ = false;
  // What waits for the start movie's first painted frame, or for the first movie command if that
  // comes sooner: the C library's fixed heap thresholds and the sound devices. Once.
  void FinishStartUp();
  // Opens the sound devices on a thread of their own, once.
  void PrepareSound();
  // Opens them now if nothing has yet, and waits until they are open.
  void WaitForSound();
  QLocalServer* titleServer_ = nullptr;
  QString startMoviePath_;
  bool ending_ = false;
};

}  // namespace pelutiko
