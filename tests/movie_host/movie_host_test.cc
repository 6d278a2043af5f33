// The movie host on the real web engine: commands from the movie, host calls into it, the host's
// copy of variables and frame, right clicks.
#include <functional>

#include <QApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "movie/movie_call.h"
#include "shell/cflash.h"
#include "shell/course_scheme.h"
#include "tests/qt_printers.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "movie_host_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    RegisterCourseScheme();
    return new QApplication(argc, argv);
  }();
  return *app;
}

QString Movie(const char* name) { return QStringLiteral(MOVIE_DIR "/") + QLatin1String(name); }

// Runs the event loop until `done` holds; false after a generous time-out.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  deadline.start(timeoutMs);
  poll.start(10);
  if (!done()) loop.exec();
  return done();
}

class MovieHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    flash = std::make_unique<CFlash>(QStringLiteral(MOVIE_DIR));
    flash->resize(800, 600);
    flash->show();
    QObject::connect(flash.get(), &CFlash::FSCommand, [this](const QString& command, const QString& argument) {
      commands << command + ":" + argument;
      if (onCommand) onCommand(command, argument);
    });
  }
  void TearDown() override { flash.reset(); }

  // Loads a movie and waits until it has said so.
  void Load(const char* name) {
    commands.clear();
    flash->SetMovie(Movie(name));
    ASSERT_TRUE(WaitFor([&] { return commands.contains(QStringLiteral("loaded:") + name); })) << commands.join(" | ").toStdString();
    ASSERT_TRUE(WaitFor([&] { return flash->MovieIsReady(); }));
    commands.clear();
  }
  QStringList Seen() const {
    QStringList seen;
    for (const QString& c : commands)
      if (c.startsWith("seen:")) seen << c.mid(5);
    return seen;
  }

  std::unique_ptr<CFlash> flash;
  QStringList commands;
  std::function<void(const QString&, const QString&)> onCommand;
};

TEST_F(MovieHostTest, CommandsSeeTheVariablesSetBeforeThem) {
  Load("echo.html");
  QStringList seenByHost;
  onCommand = [&](const QString& command, const QString&) {
    seenByHost << command + " a=" + flash->GetVariable("a") + " frame=" + QString::number(flash->FrameNum());
  };
  flash->SetVariable("go", "burst");
  ASSERT_TRUE(WaitFor([&] { return seenByHost.size() == 3; })) << seenByHost.join(" | ").toStdString();
  EXPECT_EQ(seenByHost, (QStringList{"first a=1 frame=0", "second a=2 frame=0", "third a=3 frame=3"}));
  EXPECT_EQ(commands, (QStringList{"first:1", "second:2", "third:"}));
}

TEST_F(MovieHostTest, HostCallsArriveInOrderEvenRightAfterSwitchingMovies) {
  Load("echo.html");
  // As a command branch does: switch movies, then call into the new one at once.
  onCommand = [&](const QString& command, const QString&) {
    if (command != "switch") return;
    flash->SetMovie(Movie("other.html"));
    flash->SetVariable("levels", "3");
    EXPECT_EQ(flash->GetVariable("levels"), "3");
    flash->CallFunction(MovieCallText(MovieCall::login));
    flash->GotoFrame(2);
    EXPECT_EQ(flash->FrameNum(), 2);
    flash->SetVariable("probe", "1");
    flash->Play();
    flash->SetVariable("score", "87");
    flash->CallFunction(MovieCallText(MovieCall::ShowRight));
    flash->CallFunction("<invoke name=\"nothing\" returntype=\"xml\"></invoke>");
    flash->CallFunction(MovieCallText(MovieCall::testFail));
  };
  flash->CallFunction(MovieCallText(MovieCall::loginok));
  ASSERT_TRUE(WaitFor([&] { return Seen().contains("call loginok"); }));
  // The echo movie sends "switch" when the test asks it to.
  commands.clear();
  onCommand("switch", "");
  onCommand = nullptr;
  const QStringList expected{"var levels=3", "call login", "frame 2", "play at 2", "var score=87",
                             "call ShowRight", "call testFail"};
  ASSERT_TRUE(WaitFor([&] { return Seen().size() >= expected.size(); })) << Seen().join(" | ").toStdString();
  EXPECT_TRUE(commands.contains("loaded:other.html"));
  EXPECT_EQ(Seen(), expected);
  EXPECT_EQ(flash->GetVariable("levels"), "3");
  EXPECT_EQ(flash->FrameNum(), 2);
}

TEST_F(MovieHostTest, NewMovieStartsWithAFreshCopy) {
  Load("echo.html");
  flash->SetVariable("go", "burst");
  ASSERT_TRUE(WaitFor([&] { return commands.contains("third:"); }));
  EXPECT_EQ(flash->GetVariable("a"), "3");
  Load("other.html");
  EXPECT_EQ(flash->GetVariable("a"), "");
  EXPECT_EQ(flash->FrameNum(), 0);
}

TEST_F(MovieHostTest, RightClickNeverReachesTheMovie) {
  Load("echo.html");
  QWidget* input = flash->focusProxy();
  ASSERT_NE(input, nullptr);
  const QPoint middle(400, 300);
  QTest::mouseClick(input, Qt::RightButton, {}, middle);
  QTest::mouseClick(input, Qt::LeftButton, {}, middle);
  ASSERT_TRUE(WaitFor([&] { return commands.contains("mouse:0"); })) << commands.join(" | ").toStdString();
  // Input events reach the page in order: had the right press gone through, it would be first.
  EXPECT_EQ(commands, QStringList{"mouse:0"});
}

TEST_F(MovieHostTest, CommandsWaitWhileABranchRunsANestedLoop) {
  Load("echo.html");
  QStringList order;
  onCommand = [&](const QString& command, const QString&) {
    order << command + " begins";
    if (command == "first") {
      // A message box's loop: the movie's later commands must not run inside it.
      QEventLoop nested;
      QTimer::singleShot(500, &nested, &QEventLoop::quit);
      nested.exec();
    }
    order << command + " ends";
  };
  flash->SetVariable("go", "burst");
  ASSERT_TRUE(WaitFor([&] { return order.size() == 6; })) << order.join(" | ").toStdString();
  EXPECT_EQ(order, (QStringList{"first begins", "first ends", "second begins", "second ends", "third begins",
                                "third ends"}));
}

}  // namespace
