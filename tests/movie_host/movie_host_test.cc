// The movie host on the real web engine: commands from the movie, host calls into it, the host's
// copy of variables and frame, right clicks.
#include <functional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "movie/movie_call.h"
#include "shell/cflash.h"
#include "shell/course_scheme.h"
#include "tests/qt_printers.h"
#include "tests/qt_wait.h"
#include "tests/web_engine_app.h"

namespace {

QString Movie(const char* name) { return QStringLiteral(MOVIE_DIR "/") + QLatin1String(name); }

// Shows a real CFlash for each test and keeps every command the movie sends as one
// "command:argument" text.
class MovieHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    flash = std::make_unique<CFlash>(QStringLiteral(MOVIE_DIR));
    flash->resize(800, 600);
    flash->show();
    QObject::connect(flash.get(), &CFlash::FSCommand,
                     [this](const QString& command, const QString& argument) {
                       // Recorded before the hook runs, so a hook already finds its own command in
                       // the list.
                       commands << command + ":" + argument;
                       if (onCommand) onCommand(command, argument);
                     });
  }
  // The widget goes while commands and onCommand still exist. Left to the destructor it would go
  // last, after the members its connected lambda uses.
  void TearDown() override { flash.reset(); }

  // Loads a movie and waits until it has said so.
  void Load(const char* name) {
    // An old loaded entry would end the wait below at once.
    commands.clear();
    flash->SetMovie(Movie(name));
    ASSERT_TRUE(WaitFor([&] { return commands.contains(QStringLiteral("loaded:") + name); }))
        << commands.join(" | ").toStdString();
    ASSERT_TRUE(WaitFor([&] { return flash->MovieIsReady(); }));
    // Drops the loading messages, so a test sees just the commands it causes itself.
    commands.clear();
  }
  // What the movie reports about calls it received, without the prefix: "seen:frame 2" becomes
  // "frame 2".
  QStringList Seen() const {
    QStringList seen;
    for (const QString& c : commands)
      if (c.startsWith("seen:")) seen << c.mid(5);
    return seen;
  }

  std::unique_ptr<CFlash> flash;
  QStringList commands;
  // Optional hook that runs inside the signal, in the place of a command branch.
  std::function<void(const QString&, const QString&)> onCommand;
};

// The variables and the frame are read while each command is being handled. They must be those of
// the moment the movie sent it: the first command sees a=1, although the movie goes on to set a to
// 3.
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
    // The host answers from its own copy at once, before the new movie can have loaded.
    EXPECT_EQ(flash->GetVariable("levels"), "3");
    flash->CallFunction(MovieCallText(MovieCall::login));
    flash->GotoFrame(2);
    EXPECT_EQ(flash->FrameNum(), 2);
    flash->SetVariable("probe", "1");
    flash->Play();
    flash->SetVariable("score", "87");
    flash->CallFunction(MovieCallText(MovieCall::ShowRight));
    // A function name the movie does not know. It leaves no entry in the expected list and must
    // not hold up the call after it.
    flash->CallFunction("<invoke name=\"nothing\" returntype=\"xml\"></invoke>");
    flash->CallFunction(MovieCallText(MovieCall::testFail));
  };
  // Checks first that a call into the loaded movie is reported at all.
  flash->CallFunction(MovieCallText(MovieCall::loginok));
  ASSERT_TRUE(WaitFor([&] { return Seen().contains("call loginok"); }));
  // The echo movie sends "switch" when the test asks it to.
  commands.clear();
  // The test runs the hook itself, so the switch begins here without a command from the movie.
  onCommand("switch", "");
  onCommand = nullptr;
  const QStringList expected{"var levels=3", "call login",     "frame 2",      "play at 2",
                             "var score=87", "call ShowRight", "call testFail"};
  ASSERT_TRUE(WaitFor([&] { return Seen().size() >= expected.size(); })) << Seen().join(" | ").toStdString();
  EXPECT_TRUE(commands.contains("loaded:other.html"));
  EXPECT_EQ(Seen(), expected);
  // Loading the new movie must not wipe what was set between SetMovie and its arrival.
  EXPECT_EQ(flash->GetVariable("levels"), "3");
  EXPECT_EQ(flash->FrameNum(), 2);
}

// The variable a is 3 in the first movie; after the switch it reads as empty and the frame is back
// at 0.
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
  // Qt's web view passes its focus to an inner widget, and the simulated clicks have to go there.
  QWidget* input = flash->focusProxy();
  ASSERT_NE(input, nullptr);
  const QPoint middle(400, 300);
  QTest::mouseClick(input, Qt::RightButton, {}, middle);
  // A click that never arrives cannot be waited for, so a left click follows as a marker. Button 0
  // is the left one in page events.
  QTest::mouseClick(input, Qt::LeftButton, {}, middle);
  ASSERT_TRUE(WaitFor([&] { return commands.contains("mouse:0"); })) << commands.join(" | ").toStdString();
  // Input events reach the page in order: had the right press gone through, it would be first.
  EXPECT_EQ(commands, QStringList{"mouse:0"});
}

// The burst sends three commands, which makes six entries. If one were delivered inside the nested
// loop, "second begins" would come before "first ends".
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

// Guards against course: URLs reaching files outside the course's Resource folder.
TEST(CourseScheme, ServesOnlyFilesInsideResource) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString resource = dir.path() + "/Resource";
  QDir().mkpath(resource + "/pictures");
  for (const QString& file : {resource + "/course.css", resource + "/pictures/cat.svg",
                              dir.path() + "/secret.txt", resource + "/方正少儿简体.ttf"}) {
    // Opening for writing creates the file; empty files are enough, as only paths are compared.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Two links that lie inside Resource but lead out of it, one to a file and one to the parent
  // directory. Comparing path texts alone would let both through.
  QFile::link(dir.path() + "/secret.txt", resource + "/link.txt");
  QFile::link(dir.path(), resource + "/up");
  const struct {
    QString path;
    QString served;
  } cases[] = {
      {"course.css", resource + "/course.css"},
      {"pictures/cat.svg", resource + "/pictures/cat.svg"},
      {"/pictures/cat.svg", resource + "/pictures/cat.svg"},
      {"pictures/../course.css", resource + "/course.css"},
      {"方正少儿简体.ttf", resource + "/方正少儿简体.ttf"},
      {"../secret.txt", ""},
      {"pictures/../../secret.txt", ""},
      {"link.txt", ""},
      {"up/secret.txt", ""},
      {"pictures", ""},
      {"", ""},
      {"missing.png", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveCoursePath(resource, c.path), c.served) << c.path.toStdString();
  }
}

}  // namespace
