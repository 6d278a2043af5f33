// The main dialog in a course folder of its own: start-up, the start movie on screen, the close
// request, and the movie's commands reaching the course branches.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include "movie/account_commands.h"
#include "movie/answer_cycle.h"
#include "movie/navigation.h"
#include "shell/course_scheme.h"
#include "shell/main_dialog.h"
#include "shell/message_box.h"
#include "shell/movie_view.h"
#include "shell/shell_texts.h"
#include "shell/single_copy.h"
#include "tests/movie/fakes.h"
#include "tests/qt_printers.h"
#include "tests/qt_wait.h"
#include "tests/web_engine_app.h"

namespace pelutiko {

namespace {

// Keeps the layout by replacing the leading `from`: with "/a/Resource" cut off,
// "/a/Resource/x/y.js" leaves "/x/y.js" to append to `to`. QFile::copy neither creates folders nor
// overwrites files, hence the mkpath and the need for a fresh target.
void CopyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = to + file.mid(from.size());
    QDir().mkpath(QFileInfo(target).path());
    QFile::copy(file, target);
  }
}

// A picture is blank when it is (nearly) one colour: a background and nothing on it.
bool LooksBlank(const QImage& image) {
  if (image.isNull()) return true;
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) ++counts[image.pixel(x, y)];
  int total = 0, most = 0;
  for (int count : counts) {
    total += count;
    most = std::max(most, count);
  }
  // Every fourth pixel in both directions is counted. An 800 by 600 picture gives 200 * 150 =
  // 30000 samples and is blank with fewer than 32 colours, or with one colour on more than 27000
  // of them. A null picture counts as blank, so a failed grab is simply tried again.
  return counts.size() < 32 || most > total * 9 / 10;
}

// Gives each test its own copy of the course and its own runtime folder, so a test may delete or
// rewrite main.html without touching the source tree or another test. The dialog is built in
// Start, not in SetUp, which leaves room to change the course first.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(course.isValid() && runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    CopyTree(COURSE_RESOURCE_DIR, course.path() + "/Resource");
    previous = QDir::currentPath();
    QDir::setCurrent(course.path());
  }
  void TearDown() override {
    // The dialog goes first, while the folder it works in is still current and the fakes it points
    // to still exist.
    dialog.reset();
    QDir::setCurrent(previous);
  }
  // With expectMovie false it returns without waiting and the caller checks `started`. An ASSERT
  // that fails in here leaves only this helper, so the test body goes on.
  void Start(bool expectMovie = true, AnswerCycle* answer = nullptr) {
    dialog = std::make_unique<MainDialog>(nullptr, &boxes, &settings, &engine, answer);
    started = dialog->StartUp();
    if (expectMovie) {
      ASSERT_TRUE(started);
      ASSERT_TRUE(WaitFor([&] { return dialog->view()->MovieIsReady(); }));
    }
  }

  QTemporaryDir course, runtime;
  QString previous;
  FakeBoxes boxes;
  FakeSettings settings;
  FakeEngine engine;
  std::unique_ptr<MainDialog> dialog;
  bool started = false;
};

TEST_F(DialogTest, StartMovieIsOnScreen) {
  Start();
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(kWindowTitle));
  EXPECT_TRUE(WindowWithTitleExists(dialog->windowTitle())) << "a second copy would find this window";
  EXPECT_EQ(dialog->programFolder(), course.path());
  EXPECT_FALSE(dialog->windowIcon().pixmap(48, 48).isNull());
  // The copy in the runtime folder must equal the course's movie byte for byte.
  QFile copy(runtime.path() + "/pelutiko/tikomain.html"), original(course.path() + "/Resource/main.html");
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), original.readAll());
  EXPECT_FALSE(dialog->account().SignedIn());
  EXPECT_FALSE(dialog->navigation().position().engineLoaded);
  EXPECT_EQ(dialog->navigation().position().savedFrame, 0);

  QImage shot;
  // A ready movie may not be painted yet, so the screen is grabbed again until something shows.
  // The last picture is saved before the check, which leaves it to look at after a failure.
  const bool painted = WaitFor([&] {
    shot = dialog->screen()->grabWindow(dialog->winId()).toImage();
    return !LooksBlank(shot);
  });
  shot.save(SCREENSHOT_PATH);
  EXPECT_TRUE(painted) << "start movie screenshot looks blank: " SCREENSHOT_PATH;
  EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DialogTest, SecondCopyBringsTheMinimisedWindowBack) {
  Start();
  dialog->Minimize();
  ASSERT_TRUE(WaitFor([&] { return dialog->isMinimized(); }));
  // The call does more than answer: nothing else in this test restores the window, so the next
  // wait passes only if looking for the title brings it back.
  EXPECT_TRUE(WindowWithTitleExists(dialog->windowTitle()));
  EXPECT_TRUE(WaitFor([&] { return !dialog->isMinimized() && dialog->isVisible(); }));
}

TEST_F(DialogTest, MissingStartMovieTellsTheUserAndEnds) {
  QFile::remove(course.path() + "/Resource/main.html");
  Start(false);
  EXPECT_FALSE(started);
  EXPECT_EQ(boxes.shown, QStringList{QString::fromUtf8(kMessageNoStartMovie)});
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogTest, CloseRequestAsksAndEndsOnlyOnOk) {
  Start();
  // Web engine views take their keys through the focus proxy; keys sent to the view itself would
  // not go the way real typing does.
  QWidget* input = dialog->view()->focusProxy();
  ASSERT_NE(input, nullptr);
  const QString question = QString::fromUtf8(kMessageConfirmExit);

  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_TRUE(boxes.shown.isEmpty()) << "Enter does nothing";
  EXPECT_TRUE(dialog->isVisible());

  boxes.answer = false;
  QTest::keyClick(input, Qt::Key_Escape);
  EXPECT_EQ(boxes.shown, QStringList{question});
  EXPECT_TRUE(dialog->isVisible()) << "Cancel keeps the program";

  boxes.answer = true;
  // The earlier Cancel must not be remembered: the question comes a second time, and OK ends the
  // dialog as accepted.
  dialog->close();  // the system close command
  EXPECT_EQ(boxes.shown, (QStringList{question, question}));
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(DialogTest, MovieCommandsSwitchLessons) {
  Start();
  QWebEnginePage* page = dialog->view()->page();
  // The frame is changed before the lesson is asked for, so 1 is the frame to be saved. After
  // closeAll the main movie must stand on frame 1 again, not at its start.
  page->runJavaScript("movie.goto(1); fscommand('Unit', '2');");
  // Both conditions are needed, since readiness alone could still belong to the movie being left.
  ASSERT_TRUE(
      WaitFor([&] { return page->url().fileName() == "unit2.html" && dialog->view()->MovieIsReady(); }));
  EXPECT_EQ(dialog->navigation().position().savedFrame, 1);
  page->runJavaScript("fscommand('closeAll', '');");
  ASSERT_TRUE(
      WaitFor([&] { return page->url().fileName() == "main.html" && dialog->view()->MovieIsReady(); }));
  EXPECT_EQ(page->url().toLocalFile(), course.path() + "/Resource/main.html");
  EXPECT_EQ(dialog->view()->FrameNum(), 1);

  // Signed out, "Practice" asks the movie for its sign-in screen.
  int signInFrame = -1;
  // The answer arrives later through the callback, so -1 means "not yet" and the wait below runs
  // the event loop until it is there.
  page->runJavaScript("course.frameOf('signin')",
                      [&](const QVariant& frame) { signInFrame = frame.toInt(); });
  ASSERT_TRUE(WaitFor([&] { return signInFrame > 0; }));
  page->runJavaScript("fscommand('Practice', '1');");
  ASSERT_TRUE(WaitFor([&] { return dialog->view()->FrameNum() == signInFrame; }));
  // Signed out, Practice must turn back before it touches the speech engine.
  EXPECT_TRUE(engine.calls.isEmpty());

  page->runJavaScript("fscommand('window_close', '');");
  ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
  EXPECT_TRUE(boxes.shown.isEmpty()) << "window_close asks nothing";
}

// The sound devices open on a thread of their own once the start movie has painted; opening them
// takes a while (a sound server's few hundred milliseconds). Records the calls in order, from
// whichever thread makes them, and whether the devices were open when the answer began.
struct SlowAnswerCycle : AnswerCycle {
  // Calls are noted on the thread that opens the devices and on the one that handles movie
  // commands, so the list is touched only under this lock, and Calls returns a copy.
  std::mutex mutex;
  QStringList calls;
  std::atomic<bool> open{false};
  // Points to the test's own flag and must be set before the dialog starts, because RecordStart
  // reads it without a null check.
  const bool* painted = nullptr;

  void Note(const QString& call) {
    std::lock_guard lock(mutex);
    calls << call;
  }
  QStringList Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void MicrophoneLevel(int percent) override { Note("MicrophoneLevel " + QString::number(percent)); }
  void PrepareRecording() override {
    // The note and the flag come after the sleep. A command that did not wait would therefore be
    // listed ahead of PrepareRecording and say "NOT open".
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Note("PrepareRecording");
    open = true;
  }
  void ReleaseRecording() override { Note("ReleaseRecording"); }
  void RecordStart(int32_t index) override {
    Note(QString("RecordStart %1, devices %2, %3 the first paint")
             .arg(index)
             .arg(open ? "open" : "NOT open")
             .arg(*painted ? "after" : "before"));
  }
};

// Guards against a movie command that comes before the work deferred to the first painted frame
// (the sound devices) is done: it must wait for that work, or start it, and never reach the
// answer cycle first; the devices are opened once however the two meet.
TEST_F(DialogTest, CommandsBeforeTheDeferredStartUpWaitForIt) {
  // The moments run from earliest to latest: from the movie's own script, straight after StartUp
  // returns, and once the first frame is painted while the devices are still opening.
  enum class When { kStartMovieFirstScript, kBeforeTheEventLoop, kAfterTheFirstPaint };
  const struct {
    const char* name;
    When when;
    const char* command;  // "close": the close request, answered with OK
    QStringList expected;
  } cases[] = {
      {"the start movie says RecordStart before anything else",
       When::kStartMovieFirstScript,
       "RecordStart",
       {"MicrophoneLevel 100", "PrepareRecording", "RecordStart -1, devices open, before the first paint"}},
      {"a command right after start-up",
       When::kBeforeTheEventLoop,
       "RecordStart",
       {"MicrophoneLevel 100", "PrepareRecording", "RecordStart -1, devices open, before the first paint"}},
      {"a command while the devices are opening",
       When::kAfterTheFirstPaint,
       "RecordStart",
       {"MicrophoneLevel 100", "PrepareRecording", "RecordStart -1, devices open, after the first paint"}},
      {"the close request right after start-up",
       When::kBeforeTheEventLoop,
       "close",
       {"MicrophoneLevel 100", "PrepareRecording", "ReleaseRecording"}},
  };
  const QString mainMovie = course.path() + "/Resource/main.html";
  QFile original(mainMovie);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  // Kept in memory because the first case overwrites main.html; the other cases write these bytes
  // back.
  const QByteArray courseStart = original.readAll();
  original.close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile movie(mainMovie);
    ASSERT_TRUE(movie.open(QIODevice::WriteOnly | QIODevice::Truncate));
    movie.write(c.when == When::kStartMovieFirstScript
                    ? QByteArray("<!doctype html><body style=\"background:#2a9d8f\"><script>fscommand('") +
                          c.command + "', '-1');</script>"
                    : courseStart);
    movie.close();
    bool painted = false;
    SlowAnswerCycle answer;
    answer.painted = &painted;
    boxes.answer = true;
    // Passing false avoids the wait for the movie. That wait would run the event loop, and the
    // first paint could pass before the flag is connected or the early command is sent.
    Start(false, &answer);
    ASSERT_TRUE(started);
    QObject::connect(dialog->view(), &MovieView::MoviePainted, [&] { painted = true; });
    // Calling the dialog directly puts the command ahead of any event still queued, the first
    // paint included.
    if (c.when == When::kBeforeTheEventLoop) {
      if (QLatin1StringView(c.command) == "close") {
        dialog->RequestClose();
      } else {
        dialog->OnMovieCommand(c.command, "-1");
      }
    }
    if (c.when == When::kAfterTheFirstPaint) {
      ASSERT_TRUE(WaitFor([&] { return painted; }));
      dialog->view()->page()->runJavaScript(QString("fscommand('%1', '-1');").arg(c.command));
      // Waits for the expected number of calls; the pause further down then gives a surplus call
      // time to appear and spoil the comparison.
      ASSERT_TRUE(WaitFor([&] { return answer.Calls().size() == c.expected.size(); }));
    }
    // The close request ends the dialog, so no paint can be counted on in that case.
    if (QLatin1StringView(c.command) != "close") {
      ASSERT_TRUE(WaitFor([&] { return painted; }));
    }
    // The first paint after an early command must not open the devices a second time.
    QTest::qWait(500);
    EXPECT_EQ(answer.Calls().join(" | "), c.expected.join(" | "));
    // The dialog is a member of the fixture, while `answer` and `painted` end with this turn of
    // the loop. It has to go now, or it would hold pointers to dead objects.
    dialog.reset();
  }
}

// Guards against message boxes whose buttons carry the toolkit's English labels
// in the otherwise Chinese interface.
TEST(QtMessageBoxes, ChineseButtonsAndAnswers) {
  App();
  QtMessageBoxes boxes;
  struct Seen {
    QString text;
    QStringList buttons;
  };
  // Reads the box that is open, then presses the button with `label`.
  auto answerWith = [](const QString& label, Seen& seen) {
    // Confirm and Inform block in an event loop of their own, so the click is queued beforehand
    // and runs inside that loop. The label is copied, but `seen` is held by reference and must
    // outlive the box.
    QTimer::singleShot(0, [label, &seen] {
      ASSERT_TRUE(
          WaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 10000));
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      seen.text = box->text();
      for (QAbstractButton* button : box->buttons()) seen.buttons.append(button->text());
      // Button order can differ between desktop styles, so the texts are sorted and the expected
      // lists must be in sorted order too.
      seen.buttons.sort();
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == label) {
          button->click();
          return;
        }
      }
      box->done(-1);  // no such button: close it all the same
    });
  };
  const QString ok = QString::fromUtf8(kButtonOk), cancel = QString::fromUtf8(kButtonCancel);
  const QString question = QString::fromUtf8(kMessageConfirmExit);

  Seen seen;
  answerWith(cancel, seen);
  EXPECT_FALSE(boxes.Confirm(question));
  EXPECT_EQ(seen.text, question);
  EXPECT_EQ(seen.buttons, (QStringList{cancel, ok}));

  // Button texts are appended, so an old list would run into the new one.
  seen = {};
  answerWith(ok, seen);
  EXPECT_TRUE(boxes.Confirm(question));

  seen = {};
  answerWith(ok, seen);
  boxes.Inform(QString::fromUtf8(kMessageAlreadyRunning));
  EXPECT_EQ(seen.text, QString::fromUtf8(kMessageAlreadyRunning));
  EXPECT_EQ(seen.buttons, QStringList{ok});
}

TEST(CopyMovieFile, Cases) {
  QTemporaryDir dir;
  const QString source = dir.path() + "/source.html", target = dir.path() + "/target.html";
  EXPECT_FALSE(CopyMovieFile(source, target)) << "missing source";
  QFile s(source);
  ASSERT_TRUE(s.open(QIODevice::WriteOnly));
  // The length is explicit because of the zero byte: 3 + 1 + 1 + 4 = 9. A copy that treated the
  // file as text and stopped at the zero would fail the comparison.
  s.write(QByteArray("<p>\0x</p>", 9));
  s.close();
  QFile t(target);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.write(QByteArray(1000, 'z'));
  t.close();
  EXPECT_TRUE(CopyMovieFile(source, target));
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  EXPECT_EQ(t.readAll(), QByteArray("<p>\0x</p>", 9)) << "an older, longer copy is replaced whole";
  // A missing target folder is reported as a failure and not created.
  EXPECT_FALSE(CopyMovieFile(source, dir.path() + "/no/such/folder/target.html"));
}

}  // namespace

}  // namespace pelutiko
