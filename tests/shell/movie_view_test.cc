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
#include "shell/course_scheme.h"
#include "shell/movie_view.h"
#include "tests/qt_printers.h"
#include "tests/qt_wait.h"
#include "tests/web_engine_app.h"

namespace pelutiko {

namespace {

// MOVIE_DIR must be a string literal, since it is pasted to "/" at compile time.
QString Movie(const char* name) { return QStringLiteral(MOVIE_DIR "/") + QLatin1String(name); }

// Gives each test its own shown view and a log of what the movie sends. A test acts through the
// view's calls, then waits with WaitFor until the log or its own onCommand hook has what it
// expects.
class MovieHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    view = std::make_unique<MovieView>(QStringLiteral(MOVIE_DIR));
    view->resize(800, 600);
    view->show();
    QObject::connect(view.get(), &MovieView::FSCommand,
                     [this](const QString& command, const QString& argument) {
                       // Logged before the hook runs, as "first:1" for command "first" with
                       // argument "1", so a hook that takes long does not delay its own entry.
                       commands << command + ":" + argument;
                       if (onCommand) onCommand(command, argument);
                     });
  }
  // Members are destroyed in reverse order, so without this the view would outlive commands and
  // onCommand, which its FSCommand handler uses.
  void TearDown() override { view.reset(); }

  // Loads a movie and waits until it has said so.
  void Load(const char* name) {
    // An old "loaded:" entry for the same movie would end the wait below at once.
    commands.clear();
    view->SetMovie(Movie(name));
    ASSERT_TRUE(WaitFor([&] { return commands.contains(QStringLiteral("loaded:") + name); }))
        << commands.join(" | ").toStdString();
    ASSERT_TRUE(WaitFor([&] { return view->MovieIsReady(); }));
    // Drops the "loaded:" entry, because tests compare the whole list.
    commands.clear();
  }
  // What the movie reports having received: "seen:frame 2" becomes "frame 2", the prefix being
  // five characters long.
  QStringList Seen() const {
    QStringList seen;
    for (const QString& c : commands)
      if (c.startsWith("seen:")) seen << c.mid(5);
    return seen;
  }

  std::unique_ptr<MovieView> view;
  QStringList commands;
  std::function<void(const QString&, const QString&)> onCommand;
};

// The host's copy is read inside the handler, not after the burst: "first" must still find a=1
// although the movie goes on to set a to 3.
TEST_F(MovieHostTest, CommandsSeeTheVariablesSetBeforeThem) {
  Load("echo.html");
  QStringList seenByHost;
  onCommand = [&](const QString& command, const QString&) {
    seenByHost << command + " a=" + view->GetVariable("a") + " frame=" + QString::number(view->FrameNum());
  };
  view->SetVariable("go", "burst");
  ASSERT_TRUE(WaitFor([&] { return seenByHost.size() == 3; })) << seenByHost.join(" | ").toStdString();
  EXPECT_EQ(seenByHost, (QStringList{"first a=1 frame=0", "second a=2 frame=0", "third a=3 frame=3"}));
  EXPECT_EQ(commands, (QStringList{"first:1", "second:2", "third:"}));
}

TEST_F(MovieHostTest, HostCallsArriveInOrderEvenRightAfterSwitchingMovies) {
  Load("echo.html");
  // As a command branch does: switch movies, then call into the new one at once.
  onCommand = [&](const QString& command, const QString&) {
    if (command != "switch") return;
    view->SetMovie(Movie("other.html"));
    view->SetVariable("levels", "3");
    // Answered from the host's copy, before the new movie has reported anything.
    EXPECT_EQ(view->GetVariable("levels"), "3");
    view->CallFunction(MovieCallText(MovieCall::login));
    view->GotoFrame(2);
    EXPECT_EQ(view->FrameNum(), 2);
    // This and the call to "nothing" have no entry in the expected list, so nine calls give seven
    // reports.
    view->SetVariable("probe", "1");
    view->Play();
    view->SetVariable("score", "87");
    view->CallFunction(MovieCallText(MovieCall::ShowRight));
    view->CallFunction("<invoke name=\"nothing\" returntype=\"xml\"></invoke>");
    view->CallFunction(MovieCallText(MovieCall::testFail));
  };
  // The answer to this call shows that calls reach the first movie before the switch is tried. The
  // hook ignores everything but "switch".
  view->CallFunction(MovieCallText(MovieCall::loginok));
  ASSERT_TRUE(WaitFor([&] { return Seen().contains("call loginok"); }));
  // The echo movie sends "switch" when the test asks it to.
  commands.clear();
  // Calls the hook directly rather than through the signal, so "switch" itself is not logged.
  onCommand("switch", "");
  onCommand = nullptr;
  const QStringList expected{"var levels=3", "call login",     "frame 2",      "play at 2",
                             "var score=87", "call ShowRight", "call testFail"};
  // With >= a surplus report ends the wait too, and the comparison below then shows it.
  ASSERT_TRUE(WaitFor([&] { return Seen().size() >= expected.size(); })) << Seen().join(" | ").toStdString();
  EXPECT_TRUE(commands.contains("loaded:other.html"));
  EXPECT_EQ(Seen(), expected);
  // Loading the new movie must not wipe what was set while it was still on its way.
  EXPECT_EQ(view->GetVariable("levels"), "3");
  EXPECT_EQ(view->FrameNum(), 2);
}

TEST_F(MovieHostTest, NewMovieStartsWithAFreshCopy) {
  Load("echo.html");
  view->SetVariable("go", "burst");
  ASSERT_TRUE(WaitFor([&] { return commands.contains("third:"); }));
  EXPECT_EQ(view->GetVariable("a"), "3");
  Load("other.html");
  EXPECT_EQ(view->GetVariable("a"), "");
  EXPECT_EQ(view->FrameNum(), 0);
}

TEST_F(MovieHostTest, RightClickNeverReachesTheMovie) {
  Load("echo.html");
  // The web engine takes input in an inner widget, the focus proxy; events sent to the view itself
  // would not reach the page.
  QWidget* input = view->focusProxy();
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
      // Half a second leaves the burst's other commands time to come in while "first" is still
      // running. One delivered here would put "second begins" before "first ends".
      QTimer::singleShot(500, &nested, &QEventLoop::quit);
      nested.exec();
    }
    order << command + " ends";
  };
  view->SetVariable("go", "burst");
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
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Neither link needs a ".." in the requested path, so checking the path's text alone would let
  // both lead out of Resource.
  QFile::link(dir.path() + "/secret.txt", resource + "/link.txt");
  QFile::link(dir.path(), resource + "/up");
  // An empty result means refused. secret.txt really exists, so its cases cannot pass merely
  // because the file is missing. A ".." that stays inside Resource is served, and a leading slash
  // counts from Resource.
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

}  // namespace pelutiko
