// The program's diagnostics log: where it lives, what it keeps, what a failed unit leaves in it,
// and that an account attempt leaves no user text, digest or request parameter in it.
#include "shell/diagnostics.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "account/account_wiring.h"
#include "audio/engine_unit_loader.h"
#include "account/machine_id.h"
#include "account/md5.h"
#include "common/course_settings.h"
#include "common/gbk.h"
#include "movie/navigation.h"
#include "shell/speech_log.h"
#include "speech/engine/speech_engine.h"
#include "tests/account/test_server.h"
#include "tests/movie/fakes.h"
#include "tests/qt_printers.h"
#include "tests/read_all.h"

namespace pelutiko {

namespace {

// Neither category is the program's own. A warning in the first is kept in the log, while one in
// the second is dropped.
Q_LOGGING_CATEGORY(lcOther, "other.area")
Q_LOGGING_CATEGORY(lcScript, "js")

// Points the state folder at a fresh temporary folder and starts the log there.
class DiagnosticsTest : public ::testing::Test {
 protected:
  // The variable must be set before StartDiagnostics, so that the log opens in the temporary
  // folder; the last check stops a test whose log went elsewhere.
  void SetUp() override {
    ASSERT_TRUE(state.isValid());
    previous = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    StartDiagnostics(false);
    ASSERT_EQ(DiagnosticsLogPath(), state.path() + "/pelutiko/pelutiko.log");
  }
  // The log stops before the variable changes back and before the temporary folder is deleted with
  // the fixture. A variable that was unset comes back empty, which DiagnosticsFolder treats the
  // same way.
  void TearDown() override {
    StopDiagnostics();
    qputenv("XDG_STATE_HOME", previous);
  }
  std::string Log() const { return ReadAll((state.path() + "/pelutiko/pelutiko.log").toStdString()); }

  QTemporaryDir state;
  QByteArray previous;
};

// Only an absolute path is taken from the variable; unset, empty and relative values all lead to
// the folder under the home directory.
TEST(DiagnosticsFolder, StateHomeOrTheDefault) {
  const QByteArray previous = qgetenv("XDG_STATE_HOME");
  const struct {
    const char* stateHome;  // nullptr: unset
    QString folder;
  } cases[] = {
      {"/var/tmp/state", "/var/tmp/state/pelutiko"},
      {nullptr, QDir::homePath() + "/.local/state/pelutiko"},
      {"", QDir::homePath() + "/.local/state/pelutiko"},
      {"relative/state", QDir::homePath() + "/.local/state/pelutiko"},
  };
  for (const auto& c : cases) {
    if (c.stateHome) {
      qputenv("XDG_STATE_HOME", c.stateHome);
    } else {
      qunsetenv("XDG_STATE_HOME");
    }
    EXPECT_EQ(DiagnosticsFolder(), c.folder) << (c.stateHome ? c.stateHome : "(unset)");
  }
  qputenv("XDG_STATE_HOME", previous);
}

TEST_F(DiagnosticsTest, KeepsTheProgramsLinesAndOthersWarningsOnly) {
  qCInfo(lcShell) << "shell info";
  qCDebug(lcShell) << "shell debug";
  qCInfo(lcOther) << "other info";
  qCWarning(lcOther) << "other warning";
  qCWarning(lcScript) << "typed into the movie";
  // The inner line break must become a space and the final one must vanish, so that one message
  // stays one line in the log.
  qCWarning(lcOther) << "first line\nsecond line\n";
  const std::string log = Log();
  // The searched text starts at the level letter, so whatever stands before it on the line is not
  // checked.
  EXPECT_NE(log.find(" W other.area: first line second line\n"), std::string::npos) << "one line per message";
  EXPECT_NE(log.find(" I pelutiko.shell: shell info\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" W other.area: other warning\n"), std::string::npos) << log;
  for (const char* dropped : {"shell debug", "other info", "typed into the movie"}) {
    EXPECT_EQ(log.find(dropped), std::string::npos) << dropped;
  }
}

TEST_F(DiagnosticsTest, VerboseAlsoPrintsToStderr) {
  // SetUp has already started the log with false, so this is a second start, now verbose, with no
  // stop between them. The message must then reach both stderr and the file.
  StartDiagnostics(true);
  ::testing::internal::CaptureStderr();
  qCWarning(lcShell) << "seen twice";
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("W pelutiko.shell: seen twice\n"), std::string::npos) << printed;
  EXPECT_NE(Log().find("seen twice"), std::string::npos);
}

// A unit whose model file is damaged: the child sees the usual box, the log names the file.
TEST_F(DiagnosticsTest, DamagedUnitModelIsNamedInTheLog) {
  QTemporaryDir course;
  ASSERT_TRUE(QDir(course.path()).mkpath("Resource"));
  // The literal holds zero bytes, so its length is given: 4 bytes and 20 characters make 24.
  // Without it the string would end after the first byte.
  std::ofstream(course.path().toStdString() + "/Resource/unit7.dll", std::ios::binary)
      << std::string("\x07\x00\x00\x00garbage, not a model", 24);

  FakeMovieHost host;
  FakeSettings settings;
  FakeBoxes boxes;
  SpeechEngine speech;
  // Must come before Practice, or the engine's reason for refusing the file would have no way into
  // the log.
  RouteSpeechDiagnostics(speech);
  EngineUnitLoader engine(speech);
  SideLog sides;
  FakeAccount account(sides);
  // Signed out, Practice would lead to the sign-in screen and never try to load the unit.
  account.signedIn = true;
  FakeAnswer answer(sides);
  FakeWindow window(sides);
  CourseNavigation navigation(
      NavigationParts{course.path(), host, settings, boxes, engine, answer, account, window, 1234});
  navigation.Practice("7");

  EXPECT_EQ(boxes.shown, QStringList{QString::fromUtf8(kMessageDllError)});
  EXPECT_FALSE(navigation.position().engineLoaded);
  const std::string log = Log();
  const std::string file = course.path().toStdString() + "/Resource/unit7.dll";
  EXPECT_NE(log.find("W pelutiko.movie: unit 7 not loaded: model file " + file + " refused"),
            std::string::npos)
      << log;
  // The engine's own reason, before navigation's line: the file, and why it was refused.
  const size_t reason = log.find("W pelutiko.speech: model file " + file + " refused: ");
  // This has to stop the test: with npos as its start, the substr below would throw.
  ASSERT_NE(reason, std::string::npos) << log;
  const size_t end = log.find('\n', reason);
  const std::string why = log.substr(reason, end - reason);
  // The line must run more than 5 characters past the fixed text, so an empty reason after
  // "refused: " fails.
  EXPECT_GT(why.size(), ("W pelutiko.speech: model file " + file + " refused: ").size() + 5) << why;
}

TEST_F(DiagnosticsTest, AccountAttemptsLeaveNoUserTextsDigestsOrParameters) {
  // Every connection gets the same success reply, whichever request it carries. The body counts 21
  // bytes, which Content-Length must match if the text is edited.
  TestServer service([](int connection) {
    TestServer::Answer(connection,
                       "HTTP/1.1 200 OK\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
                       "{\"code\":0,\"msg\":\"ok\"}");
  });
  const std::string salt = "Salt-Of-The-Course";
  const CourseSettings course =
      CourseSettings::Parse("accountServer = " + service.address() + "\nloginServer = " + service.address() +
                            "\nsignSalt = " + salt + "\naccountTimeout = 5\n");
  FakeMovieHost host;
  FakeSettings settings;
  FakeBoxes boxes;
  SideLog sides;
  FakeWindow window(sides);
  struct : LoadedUnit {
    bool EngineLoaded() const override { return false; }
  } unit;
  CourseAccountCommands account(ProgramParts{"/course", host, settings, boxes, course, window, unit});
  account.StartUpMachineDigest();

  // Each text ends in digits of its own. Percent-encoding leaves digits as they are, so searching
  // for "7781" also finds the user name in an encoded URL.
  const QString user = QStringLiteral("小明-user-7781");
  const QString password = QStringLiteral("pass-9902");
  const QString nickname = QStringLiteral("nick-4417");
  host.variables["userId"] = user;
  host.variables["passWord"] = password;
  host.variables["nickName"] = nickname;
  account.Login();
  // Without a real sign-in the searches below would pass for want of anything to leak.
  ASSERT_TRUE(account.SignedIn());
  account.Register();
  boxes.answer = true;
  account.Account();  // confirm: signs out
  ASSERT_FALSE(account.SignedIn());

  const std::string log = Log();
  const std::string server = "http://" + service.address() + "/";
  // These four checks show that the attempt was logged at all; only then does the absence of the
  // secrets mean something.
  EXPECT_NE(log.find("request " + server), std::string::npos) << log;
  EXPECT_NE(log.find("answered"), std::string::npos) << log;
  EXPECT_NE(log.find("sign-in attempt over: signed in"), std::string::npos) << log;
  EXPECT_NE(log.find("signed out"), std::string::npos) << log;
  // The digest is taken over the GBK bytes of the password. This one is plain ASCII, so the
  // conversion has a value to dereference.
  const std::string passwordDigest = Md5Hex(*Utf8ToGbk(password.toStdString()));
  // The "?" entry rules out a query string of any kind. An empty entry would always fail, because
  // find returns 0 for it, so a missing machine digest shows up here as well.
  for (const std::string& secret :
       {std::string("?"), std::string("7781"), user.toStdString(), std::string("9902"), std::string("4417"),
        passwordDigest, salt, account.session().machineDigest}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
}

TEST_F(DiagnosticsTest, FailedAccountRequestIsLoggedWithoutParameters) {
  int closedPort = 0;
  {
    // The server lives just long enough to be given a port. After the inner scope nobody listens
    // there, and the connection fails at once instead of using up the time-out.
    TestServer gone([](int) {});
    closedPort = gone.port();
  }
  const CourseSettings course =
      CourseSettings::Parse("loginServer = 127.0.0.1:" + std::to_string(closedPort) +
                            "\nsignSalt = Salt-Of-The-Course\naccountTimeout = 5\n");
  FakeMovieHost host;
  FakeSettings settings;
  FakeBoxes boxes;
  SideLog sides;
  FakeWindow window(sides);
  struct : LoadedUnit {
    bool EngineLoaded() const override { return false; }
  } unit;
  CourseAccountCommands account(ProgramParts{"/course", host, settings, boxes, course, window, unit});
  host.variables["userId"] = "tiko-5531";
  host.variables["passWord"] = "pw";
  account.Login();
  EXPECT_EQ(boxes.shown.size(), 1);  // the network message
  const std::string log = Log();
  EXPECT_NE(log.find("W pelutiko.account: request http://127.0.0.1:" + std::to_string(closedPort) + "/"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("failed"), std::string::npos) << log;
  // The user id's digits and the question mark must be absent on the failure path too, where the
  // address is logged with a warning.
  EXPECT_EQ(log.find("5531"), std::string::npos) << log;
  EXPECT_EQ(log.find('?'), std::string::npos) << log;
}

}  // namespace

}  // namespace pelutiko
