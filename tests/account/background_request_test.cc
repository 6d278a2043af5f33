// Account requests off the GUI thread: the branches give the movie the same calls as with a
// request that blocks, the event loop keeps running while a server is silent, the window shows
// that it waits, closing gives a request up quietly, and the sign-out at exit waits at most its
// limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include "account/account_wiring.h"
#include "account/background_http_get.h"
#include "common/course_settings.h"
#include "fakes.h"
#include "movie/movie_call.h"
#include "movie/settings_store.h"
#include "qt_fakes.h"
#include "test_server.h"

namespace pelutiko {

// The movie's settings store, in memory.
struct MemorySettings : SettingsStore {
  std::map<QString, QString> values;
  QString ReadSetting(const QString& name) override { return values[name]; }
  bool WriteSetting(const QString& name, const QString& value) override {
    values[name] = value;
    return true;
  }
};

namespace {

using Clock = std::chrono::steady_clock;

std::string Http(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

struct WaitingWindow : IdleWindow {
  std::vector<bool> waiting;  // every ShowWaiting, in order
  void ShowWaiting(bool on) override { waiting.push_back(on); }
};

// What one attempt left behind, as far as the movie, the user and the settings can tell.
struct Outcome {
  std::vector<std::string> calls;
  std::vector<std::string> signedInAtLoginOk;
  std::vector<std::string> shown;
  std::map<std::string, std::string> settings;
  bool loggedIn = false;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "calls " << ::testing::PrintToString(o.calls) << " shown " << ::testing::PrintToString(o.shown)
       << " loggedIn " << o.loggedIn;
}

TEST(BackgroundRequests, SignInAndRegistrationGiveTheMovieWhatABlockingRequestGave) {
  struct Case {
    const char* name;
    bool registration;
    HttpReply reply;
  };
  const Case cases[] = {
      {"sign-in works", false, {true, R"({"code":0,"msg":"ok"})", HttpFailure::kNone}},
      {"sign-in refused", false, {true, R"({"code":1,"msg":"no"})", HttpFailure::kNone}},
      {"sign-in, server unreachable", false, {false, "", HttpFailure::kUnreachable}},
      {"registration works", true, {true, "0", HttpFailure::kNone}},
      {"registration refused", true, {true, "1|x|taken", HttpFailure::kNone}},
      {"registration, no answer", true, {false, "", HttpFailure::kNoAnswer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcomes[2];
    std::vector<bool> waiting;
    for (int background = 0; background < 2; ++background) {
      AccountSession session;
      AccountConfig config;
      config.accountServer = "accounts.test";
      config.loginServer = "login.test";
      config.signSalt = "salt";
      FakeMovie movie;
      movie.variables = {{"userId", "pupil"}, {"passWord", "pw"}, {"nickName", "Pip"}};
      FakeMessages messages;
      FakeSettings settings;
      FakeHttp http;
      http.next = c.reply;
      BackgroundHttpGet off(http, [&](bool on) { waiting.push_back(on); }, nullptr);
      AccountClient client(session, config, movie, messages, settings,
                           background ? static_cast<HttpGet&>(off) : static_cast<HttpGet&>(http));
      c.registration ? client.OnRegister() : client.OnLogin();
      outcomes[background] = {movie.calls, movie.signedInAtLoginOk, messages.shown, settings.values,
                              session.loggedIn};
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(outcomes[1].calls, std::vector<std::string>{"loginok"});
    EXPECT_EQ(waiting, (std::vector<bool>{true, false})) << "the window showed the one wait";
  }
}

class SilentServerTest : public ::testing::Test {
 protected:
  // `answerFirst`: the first connection gets a sign-in success, every later one silence.
  explicit SilentServerTest(bool answerFirst = false)
      : server_([this, answerFirst](int connection) {
          if (answerFirst && connections_++ == 0) {
            TestServer::Answer(connection, Http(R"({"code":0,"msg":"ok"})"));
            return;
          }
          if (!answerFirst) ++connections_;
          server_.Hold(connection);
        }) {}

  CourseAccountCommands& Start(int timeoutSeconds) {
    std::filesystem::create_directories(std::filesystem::path(folder_.path().toStdString()) / "Resource");
    std::ofstream(folder_.path().toStdString() + "/Resource/course.ini")
        << "[account]\naccountServer = " << server_.address() << "\nloginServer = " << server_.address()
        << "\nsignSalt = salt\naccountConnectTimeout = 2\naccountTimeout = " << timeoutSeconds << "\n";
    course_ = CourseSettings::LoadFromProgramFolder(folder_.path().toStdString());
    account_ = MakeCourseAccountCommands(
        ProgramParts{folder_.path(), movie_, settings_, boxes_, course_, window_, unit_});
    movie_.variables[QStringLiteral("userId")] = QStringLiteral("pupil");
    movie_.variables[QStringLiteral("passWord")] = QStringLiteral("pw");
    return *account_;
  }

  QTemporaryDir folder_;
  std::atomic<int> connections_{0};
  TestServer server_;
  CourseSettings course_;
  RecordingMovieHost movie_;
  MemorySettings settings_;
  RecordingBoxes boxes_;
  WaitingWindow window_;
  NoUnitLoaded unit_;
  std::unique_ptr<CourseAccountCommands> account_;
};

// A sign-in to a server that accepts and never answers: the window goes on (a 10 ms timer keeps
// firing) until the course's time-out, then the attempt ends as it always did.
TEST_F(SilentServerTest, TheWindowRunsUntilTheTimeOutAndTheAttemptEndsWithLoginOk) {
  CourseAccountCommands& account = Start(2);
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  const auto start = Clock::now();
  account.Login();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(seconds, 1.5) << "the course's time-out still holds";
  EXPECT_GT(ticks, 50) << "the event loop ran during the request";
  EXPECT_EQ(boxes_.shown, QStringList{QString::fromUtf8(kNetworkFailureMessage)});
  EXPECT_EQ(movie_.calls, QStringList{QString::fromLatin1(kCallLoginOk)});
  EXPECT_EQ(window_.waiting, (std::vector<bool>{true, false}));
  EXPECT_FALSE(account.SignedIn());
}

// The window is closed while a sign-in waits: the request is given up at once, the user gets no
// message box after deciding to leave, the movie still gets its "loginok", and no further request
// goes out.
TEST_F(SilentServerTest, ClosingDuringASignInGivesItUpQuietly) {
  CourseAccountCommands& account = Start(30);
  QTimer::singleShot(200, [&] { account.AbandonRequests(); });
  const auto start = Clock::now();
  account.Login();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "not the 30 s time-out";
  EXPECT_TRUE(boxes_.shown.isEmpty());
  EXPECT_EQ(movie_.calls, QStringList{QString::fromLatin1(kCallLoginOk)});
  EXPECT_EQ(window_.waiting, (std::vector<bool>{true, false}));
  account.Register();
  EXPECT_EQ(connections_.load(), 1) << "nothing is sent once the program is ending";
  EXPECT_TRUE(boxes_.shown.isEmpty());
}

class SignOutAtExitTest : public SilentServerTest {
 protected:
  SignOutAtExitTest() : SilentServerTest(true) {}
};

// Signed in, then "window_close" with the server gone silent: the program waits for the sign-out
// at most its two seconds, not the course's time-out.
TEST_F(SignOutAtExitTest, WaitsAtMostItsLimit) {
  CourseAccountCommands& account = Start(30);
  account.Login();
  ASSERT_TRUE(account.SignedIn()) << boxes_.shown.join(u'\n').toStdString();
  const auto start = Clock::now();
  account.SignOutIfSignedIn();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(seconds, kSignOutWaitMs / 1000.0 - 0.1);
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(connections_.load(), 2);
  EXPECT_TRUE(boxes_.shown.isEmpty());
}

}  // namespace
}  // namespace pelutiko

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
