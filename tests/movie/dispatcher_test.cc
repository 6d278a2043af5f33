/*
 * Sends commands to a MovieDispatcher wired to a real CourseNavigation and checks what reaches the
 * recording fakes around them. Each test builds a Program, sets the fakes' scripted state, sends
 * commands through Send and compares the recorded lists, so effects are verified along with their
 * order inside one list. Movie host, engine and settings keep lists of their own, while account,
 * answer cycle and window share one. The first test covers which command names are recognised; the
 * rest follow what navigation remembers across commands: the saved frame, the loaded engine and
 * the current level.
 */
#include "movie/dispatcher.h"

#include <gtest/gtest.h>

#include "movie/movie_call.h"
#include "movie/navigation.h"
#include "tests/movie/fakes.h"
#include "tests/qt_printers.h"

namespace pelutiko {

namespace {

// Root of the expected paths, such as /course/Resource/unit03.html. The fakes record paths without
// opening them.
const QString kFolder = "/course";

// The order of the members matters: log comes before the three fakes bound to it, and navigation
// and dispatcher come last because they are built from the others. Destruction runs the other way
// round, so these two go first.
struct Program {
  FakeMovieHost host;
  FakeSettings settings;
  FakeBoxes boxes;
  FakeEngine engine;
  SideLog log;
  FakeAccount account{log};
  FakeAnswer answer{log};
  FakeWindow window{log};
  // Reaches the engine as the last argument of Init. Resetting it and calling Rebuild gives a
  // course without a seed.
  std::optional<int32_t> keySeed = 1234;
  std::unique_ptr<CourseNavigation> navigation;
  std::unique_ptr<MovieDispatcher> dispatcher;

  Program() { Rebuild(); }
  // Builds both objects again from the current members, for tests that change keySeed after
  // construction. The dispatcher has to be renewed too, because it was constructed on the previous
  // navigation, which the first assignment destroys.
  void Rebuild() {
    navigation = std::make_unique<CourseNavigation>(
        NavigationParts{kFolder, host, settings, boxes, engine, answer, account, window, keySeed});
    dispatcher = std::make_unique<MovieDispatcher>(*navigation, account, answer);
  }
  void Send(const QString& command, const QString& argument = {}) {
    dispatcher->OnMovieCommand(command, argument);
  }
  bool NothingHappened() const {
    return host.calls.isEmpty() && log.calls.isEmpty() && engine.calls.isEmpty() &&
           settings.writes.isEmpty() && boxes.shown.isEmpty();
  }
};

// Which branch a command reaches, seen from its first observable effect.
TEST(MovieDispatcher, CommandTableRoutesExactNamesOnly) {
  // One row is one command. An empty list is an expectation as well: nothing may show up there.
  // closeAll with no unit loaded, for instance, goes to frame 0 and leaves the answer cycle alone.
  struct Case {
    QString command;
    QString argument;
    QStringList host;    // expected movie host calls
    QStringList side;    // expected account/answer/window calls
    QStringList writes;  // expected setting writes
  } cases[] = {
      {"window_close",
       "",
       {},
       {"account.SignOutIfSignedIn", "answer.ReleaseRecording", "window.EndProgram"},
       {}},
      {"account", "x", {}, {"account.Account"}, {}},
      {"login", "", {}, {"account.Login"}, {}},
      {"register", "", {}, {"account.Register"}, {}},
      {"GetURL", "https://example.org/a?b=1", {}, {"window.OpenBrowser https://example.org/a?b=1"}, {}},
      {"systemsetup", "3|1", {}, {}, {"pause=3", "level=1"}},
      {"Practice", "1", {"CallFunction " + MovieCallText(MovieCall::login)}, {}, {}},
      {"ChangeLevel", "2", {}, {}, {"level=2"}},
      {"Unit", "03", {"FrameNum", "SetMovie /course/Resource/unit03.html", "TakeFocus"}, {}, {}},
      {"ReStart", "", {}, {"answer.PlaybackStop", "answer.AbandonAnswer", "answer.CaptureStop"}, {}},
      {"closeAll",
       "",
       {"SetMovie /course/Resource/main.html", "GotoFrame 0",
        "SetVariable signedIn=", "SetVariable signedInNickname=", "SetVariable knownUsers=",
        "SetVariable storedPause=", "SetVariable storedLevel=", "TakeFocus"},
       {},
       {}},
      {"RecordStart", "-1", {}, {"answer.RecordStart -1"}, {}},
      {"RecordStart", "abc", {}, {"answer.RecordStart 0"}, {}},
      {"RecordStart", " 12x", {}, {"answer.RecordStart 12"}, {}},
      {"RecordEnd", "", {}, {"answer.RecordEnd"}, {}},
      {"window_min", "", {}, {"window.Minimize"}, {}},
      // Not in the table: wrong case, blanks, prefixes, extensions, empty, a zero inside.
      {"unit", "1", {}, {}, {}},
      {"UNIT", "1", {}, {}, {}},
      {"Unit ", "1", {}, {}, {}},
      {" Unit", "1", {}, {}, {}},
      {"Uni", "1", {}, {}, {}},
      {"Units", "1", {}, {}, {}},
      {QString("Unit") + QChar(0), "1", {}, {}, {}},
      {"", "", {}, {}, {}},
      {"", "Unit", {}, {}, {}},
      {"window_close ", "", {}, {}, {}},
      {"Window_min", "", {}, {}, {}},
      {"recordstart", "1", {}, {}, {}},
      {"closeall", "", {}, {}, {}},
      {"practice", "1", {}, {}, {}},
      {"fscommand", "Unit", {}, {}, {}},
  };
  // A new Program for each row keeps the saved frame, the settings and the logs of one command out
  // of the next.
  for (const Case& c : cases) {
    Program p;
    p.Send(c.command, c.argument);
    const std::string label = ("command '" + c.command + "' argument '" + c.argument + "'").toStdString();
    EXPECT_EQ(p.host.calls, c.host) << label;
    EXPECT_EQ(p.log.calls, c.side) << label;
    EXPECT_EQ(p.settings.writes, c.writes) << label;
    // No row may open a message box, not even Practice, which finds nobody signed in and only asks
    // the movie for its login.
    EXPECT_TRUE(p.boxes.shown.isEmpty()) << label;
  }
}

// The argument goes into the file names as text, so 03 keeps its zero and selects unit03.dll,
// unit03.dat and practice03.html.
TEST(CourseNavigation, PracticeSignedInLoadsUnitAndSwitchesMovie) {
  Program p;
  p.account.signedIn = true;
  p.host.frame = 7;
  p.Send("Practice", "03");
  EXPECT_EQ(p.engine.calls, (QStringList{"Init /course/Resource/unit03.dll [] 1234", "SetThresholds 0.6 0.5",
                                         "LoadPhrases /course/Resource/unit03.dat"}));
  // FrameNum has to come before SetMovie, since the frame to return to belongs to the movie being
  // left. With no level stored, levels is sent as 0.
  EXPECT_EQ(p.host.calls, (QStringList{"FrameNum", "SetMovie /course/Resource/practice03.html", "TakeFocus",
                                       "SetVariable levels=0"}));
  EXPECT_EQ(p.navigation->position().savedFrame, 7);
  EXPECT_TRUE(p.navigation->position().engineLoaded);
  EXPECT_EQ(p.navigation->position().currentLevel, "0");
  EXPECT_TRUE(p.boxes.shown.isEmpty());
}

// The sign-in check comes before the frame is read: frame 9 is not asked for, and the 4 saved by
// Unit survives.
TEST(CourseNavigation, PracticeSignedOutOnlyAsksForSignIn) {
  Program p;
  p.host.frame = 4;
  p.Send("Unit", "1");  // saves frame 4
  p.host.calls.clear();
  p.host.frame = 9;
  p.Send("Practice", "1");
  EXPECT_EQ(p.host.calls, QStringList{"CallFunction " + MovieCallText(MovieCall::login)});
  EXPECT_TRUE(p.engine.calls.isEmpty());
  EXPECT_EQ(p.navigation->position().savedFrame, 4);
  EXPECT_FALSE(p.navigation->position().engineLoaded);
}

// Each failure shows one box and leaves the movie in place, although the frame has been saved by
// then.
TEST(CourseNavigation, PracticeFailures) {
  struct Case {
    const char* what;
    int initResult;
    int phrases;
    bool keySeed;
    const char* message;
    // Missing phrases are noticed after Init has succeeded, so in that row the engine still counts
    // as loaded; in the other two it does not.
    bool engineLoaded;
  } cases[] = {
      {"model not loadable", 3, 5, true, kMessageDllError, false},
      {"no phrases", 0, 0, true, kMessageDataError, true},
      {"no keySeed in the course settings", 0, 5, false, kMessageDllError, false},
  };
  for (const Case& c : cases) {
    Program p;
    p.account.signedIn = true;
    p.host.frame = 2;
    p.engine.initResult = c.initResult;
    p.engine.phrases = c.phrases;
    if (!c.keySeed) p.keySeed.reset();
    p.Rebuild();
    p.Send("Practice", "1");
    EXPECT_EQ(p.boxes.shown, QStringList{QString::fromUtf8(c.message)}) << c.what;
    EXPECT_EQ(p.host.calls, QStringList{"FrameNum"}) << c.what << ": the movie is not changed";
    EXPECT_EQ(p.navigation->position().savedFrame, 2) << c.what;
    EXPECT_EQ(p.navigation->position().engineLoaded, c.engineLoaded) << c.what;
  }
}

// FakeEngine answers a second Init with 1 until Reset is called, and that surfaces as the same
// message as a model that cannot be loaded.
TEST(CourseNavigation, SecondPracticeWithoutCloseAllFailsAndKeepsMovie) {
  Program p;
  p.account.signedIn = true;
  p.Send("Practice", "1");
  p.host.calls.clear();
  p.Send("Practice", "2");
  EXPECT_EQ(p.boxes.shown, QStringList{QString::fromUtf8(kMessageDllError)});
  EXPECT_EQ(p.host.calls, QStringList{"FrameNum"});
  EXPECT_TRUE(p.navigation->position().engineLoaded);
}

// Practice takes its level from the stored setting and overwrites the current one. ChangeLevel
// sets both to 2, systemsetup stores 3 but leaves the current level at 2, and Practice then moves
// it to 3.
TEST(CourseNavigation, LevelReachesPracticeOnlyThroughTheSetting) {
  Program p;
  p.account.signedIn = true;
  p.Send("ChangeLevel", "2");
  EXPECT_EQ(p.navigation->position().currentLevel, "2");
  p.Send("systemsetup", "5|3");
  EXPECT_EQ(p.navigation->position().currentLevel, "2") << "systemsetup does not change the current level";
  p.Send("Practice", "1");
  EXPECT_EQ(p.navigation->position().currentLevel, "3");
  EXPECT_EQ(p.host.calls.last(), "SetVariable levels=3");

  Program q;
  q.account.signedIn = true;
  // An empty level is stored as it is, and Practice turns it into 0.
  q.Send("ChangeLevel", "");
  EXPECT_EQ(q.settings.writes, QStringList{"level="});
  q.Send("Practice", "1");
  EXPECT_EQ(q.host.calls.last(), "SetVariable levels=0");
}

// Settings are written as far as the split argument has fields: an empty argument writes nothing,
// a third field is ignored, and a leading separator gives an empty pause that is still written.
TEST(CourseNavigation, SystemSetupFieldCounts) {
  struct Case {
    QString argument;
    QStringList writes;
  } cases[] = {
      {"3|1", {"pause=3", "level=1"}},
      {"3|1|9", {"pause=3", "level=1"}},
      {"|2", {"pause=", "level=2"}},
      {"3|", {"pause=3"}},  // one field: the level stays as it was
      {"3", {"pause=3"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Program p;
    // Put straight into the map, so it does not count as a write.
    p.settings.values["level"] = "old";
    p.Send("systemsetup", c.argument);
    EXPECT_EQ(p.settings.writes, c.writes) << c.argument.toStdString();
  }
}

// Back on the start movie, the movie also learns who is signed in and the stored settings.
TEST(CourseNavigation, CloseAllUnloadsAndReturnsToSavedFrame) {
  Program p;
  p.account.signedIn = true;
  p.account.user = "小明";
  p.settings.values["pause"] = "5";
  p.host.frame = 5;
  p.Send("Practice", "2");
  p.host.calls.clear();
  p.engine.calls.clear();
  p.Send("closeAll");
  EXPECT_EQ(p.engine.calls, QStringList{"Reset"});
  // The log has not been cleared since the start, so this also shows that Practice added nothing
  // to it.
  EXPECT_EQ(p.log.calls, (QStringList{"answer.PlaybackStop", "answer.CaptureStop"}))
      << "recording flags are left as they are: the utterance is not dropped";
  EXPECT_EQ(p.host.calls,
            (QStringList{"SetMovie /course/Resource/main.html", "GotoFrame 5", "SetVariable signedIn=小明",
                         "SetVariable signedInNickname=", "SetVariable knownUsers=",
                         "SetVariable storedPause=5", "SetVariable storedLevel=", "TakeFocus"}));
  EXPECT_FALSE(p.navigation->position().engineLoaded);
  // The engine is free again: the next unit loads.
  p.Send("Practice", "3");
  // Had the engine still been loaded, Init would have failed and shown a box.
  EXPECT_TRUE(p.boxes.shown.isEmpty());
}

// Frame 11 is saved and restored with nobody signed in, and closeAll sends no Reset because Unit
// loaded nothing.
TEST(CourseNavigation, UnitSavesFrameWithoutEngineOrSignIn) {
  Program p;
  p.host.frame = 11;
  p.Send("Unit", "1");
  p.Send("closeAll");
  EXPECT_EQ(p.host.calls,
            (QStringList{"FrameNum", "SetMovie /course/Resource/unit1.html", "TakeFocus",
                         "SetMovie /course/Resource/main.html", "GotoFrame 11", "SetVariable signedIn=",
                         "SetVariable signedInNickname=", "SetVariable knownUsers=",
                         "SetVariable storedPause=", "SetVariable storedLevel=", "TakeFocus"}));
  EXPECT_TRUE(p.engine.calls.isEmpty());
}

// The answer cycle owns the recording flags; navigation asks it to abandon the answer between
// stopping playback and stopping capture, whether or not a unit is loaded.
TEST(CourseNavigation, ReStartDropsTheUtterance) {
  Program p;
  p.Send("ReStart");
  EXPECT_EQ(p.log.calls, (QStringList{"answer.PlaybackStop", "answer.AbandonAnswer", "answer.CaptureStop"}));
  p.account.signedIn = true;
  p.Send("Practice", "1");
  p.log.calls.clear();
  p.Send("ReStart");
  EXPECT_EQ(p.log.calls, (QStringList{"answer.PlaybackStop", "answer.AbandonAnswer", "answer.CaptureStop"}));
  EXPECT_TRUE(p.navigation->position().engineLoaded) << "ReStart leaves the unit loaded";
}

TEST(CourseNavigation, GetURLOpensOnlyWebPages) {
  struct Case {
    QString url;
    bool opened;
  } cases[] = {
      {"http://example.org/", true},
      {"https://example.org/x?y=1", true},
      {"HTTPS://example.org/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"ftp://example.org/", false},
      {"http://", false},
      {"", false},
      {"-e http://example.org", false},
  };
  for (const Case& c : cases) {
    Program p;
    p.Send("GetURL", c.url);
    EXPECT_EQ(!p.log.calls.isEmpty(), c.opened) << c.url.toStdString();
  }
}

}  // namespace

}  // namespace pelutiko
