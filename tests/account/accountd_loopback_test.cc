// The program's account commands (real settings store, secret store and
// libcurl) against pelutiko-accountd on a free loopback port: registration,
// duplicate, sign-in right and wrong, sign-out, the settings afterwards, and
// no password or digest in the clear anywhere.
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "account/account_wiring.h"
#include "account/md5.h"
#include "common/course_settings.h"
#include "common/gbk.h"
#include "movie/account_commands.h"
#include "movie/movie_call.h"
#include "movie/program_parts.h"
#include "qt_fakes.h"
#include "shell/settings_store.h"
#include "tests/read_all.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

// Starts the service as a child process, learns its address from the first line it prints, and
// writes that address into the course.ini the account commands read. SetUp therefore has a fixed
// order: service settings, service, course. Start() builds the commands anew as a program start
// would, while the movie, the boxes and the settings store live on through the test. TearDown ends
// the child and checks that it left in good order.
const char kSalt[] = "Qor-Tiko-17-chars";

// Every file below `folder` that holds `needle`.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& needle) {
  std::vector<std::string> found;
  // The error_code overloads keep the walk from throwing. A folder that cannot be opened gives an
  // iterator equal to the end, and so an empty list.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file(error) && ReadAll(it->path()).find(needle) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// The keychain's "password" entry, or the error text.
QString ReadKeychainPassword() {
  QKeychain::ReadPasswordJob job(QString::fromLatin1(kKeychainService));
  // The job lives on the stack, so it must not delete itself when it finishes.
  job.setAutoDelete(false);
  job.setKey(QString::fromLatin1(kPasswordSetting));
  QEventLoop loop;
  // Connected before start(), so that the end of the job cannot be missed; the local loop then
  // runs until it comes.
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  // The error text can never equal a digest, so a failed read fails the comparison and shows its
  // reason.
  return job.error() == QKeychain::NoError ? job.textData() : "error: " + job.errorString();
}

class AccountdLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("accountd_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "Resource");
    // Port 0 lets the system pick a free one. The temporary stream closes at the end of the
    // statement, so the file is complete before the service reads it.
    std::ofstream(folder_ / "accountd.ini") << "accountServer = 127.0.0.1:0\nsignSalt = " << kSalt << "\n";
    StartService();
    WriteCourse(kSalt);
  }

  void TearDown() override {
    // With service_ still -1, kill would signal every process the user may signal, so the check
    // must stay.
    if (service_ > 0) {
      ::kill(service_, SIGTERM);
      int status = 0;
      ::waitpid(service_, &status, 0);
      // The service has to handle SIGTERM and exit with 0. Death by the signal itself, or the 127
      // of a failed execl, fails the test.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  void StartService() {
    const char* program = std::getenv("PELUTIKO_ACCOUNTD");
    ASSERT_NE(program, nullptr);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    service_ = ::fork();
    // The child's side: the pipe becomes its stdout and the log file its stderr. If execl fails,
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    if (service_ == 0) {
      ::dup2(out[1], 1);
      // Without the log file the service still runs; its messages then go to the test's stderr.
      if (std::freopen((folder_ / "accountd.log").c_str(), "w", stderr) == nullptr) std::perror("accountd.log");
      ::close(out[0]);
      ::execl(program, program, "--settings", (folder_ / "accountd.ini").c_str(), "--database",
              (folder_ / "accounts.db").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* reader = ::fdopen(out[0], "r");
    // Blocks until the service reports its address, which also tells that it is listening. As the
    // parent has closed its own write end, a child that dies early gives end of file here instead
    // of a hang.
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), reader), nullptr) << ReadAll(folder_ / "accountd.log");
    std::fclose(reader);
    const std::string text = line;
    const std::string prefix = "pelutiko-accountd listening on ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    address_ = text.substr(prefix.size());
    address_.erase(address_.find_last_not_of("\r\n") + 1);
  }

  // Replaces the whole file. Commands already built keep the course they were given; a test calls
  // Start() to have the new one read.
  void WriteCourse(const std::string& salt) {
    std::ofstream(folder_ / "Resource" / "course.ini")
        << "[account]\naccountServer = " << address_ << "\nloginServer = " << address_
        << "\nsignSalt = " << salt << "\naccountConnectTimeout = 2\naccountTimeout = 10\n";
  }

  // A fresh program start: the course and the account side, with a new session.
  CourseAccountCommands& Start() {
    course_ = CourseSettings::LoadFromProgramFolder(folder_.string());
    // The assignment destroys the previous commands object and its session, so pointers and
    // references taken from it before are no longer valid.
    account_ = MakeCourseAccountCommands(ProgramParts{QString::fromStdString(folder_.string()), movie_,
                                                      settings_, boxes_, course_, window_, unit_});
    account_->StartUpMachineDigest();
    account_->HandOverUserId();
    return *account_;
  }
  const AccountSession& session() const { return account_->session(); }

  void Type(const QString& userId, const QString& password, const QString& nickname = {}) {
    movie_.variables[QStringLiteral("userId")] = userId;
    movie_.variables[QStringLiteral("passWord")] = password;
    movie_.variables[QStringLiteral("nickName")] = nickname;
  }

  // Boxes shown and movie calls made since the last look.
  QStringList TakeShown() { return std::exchange(boxes_.shown, {}); }
  QStringList TakeCalls() { return std::exchange(movie_.calls, {}); }

  fs::path folder_;
  // -1 until fork has succeeded, which tells TearDown whether there is a child to end.
  pid_t service_ = -1;
  std::string address_;
  std::unique_ptr<CourseAccountCommands> account_;
  CourseSettings course_;
  RecordingMovieHost movie_;
  RecordingBoxes boxes_;
  // The real store: what it writes ends up in the settings file and the keychain that the first
  // test reads back.
  QtSettingsStore settings_;
  IdleWindow window_;
  NoUnitLoaded unit_;
};

const QString kLoginOk = QString::fromLatin1(kCallLoginOk);

TEST_F(AccountdLoopbackTest, RegisterSignInSignOutAndTheSettingsAfterwards) {
  // The space, '&' and '#' would break up a URL query if sent unescaped, and the Chinese
  // characters have different bytes in UTF-8 and GBK.
  const QString user = QStringLiteral("小明 & #1");
  const QString password = QStringLiteral("秘密pw");
  // The digest is taken over the GBK bytes of the password; over the UTF-8 bytes it would be
  // another one.
  const std::string digest = Md5Hex(*Utf8ToGbk(password.toStdString()));
  // A pointer rather than a reference, because it has to be set again after each Start().
  CourseAccountCommands* account = &Start();
  EXPECT_EQ(movie_.variables[QStringLiteral("userId")], QString());
  EXPECT_EQ(session().machineDigest.size(), 32u);

  Type(user, password, QStringLiteral("明明"));
  account->Register();
  EXPECT_EQ(TakeShown(), QStringList{QStringLiteral("注册成功！")});
  EXPECT_EQ(TakeCalls(), QStringList{kLoginOk});
  EXPECT_TRUE(session().loggedIn);
  EXPECT_EQ(QString::fromStdString(session().accountName), user);
  EXPECT_EQ(session().passwordDigest, digest);

  // The id is taken for another password (the same password again is a repeated request and
  // succeeds again).
  Type(user, QStringLiteral("另一个pw"), QStringLiteral("明明"));
  account->Register();
  EXPECT_EQ(TakeShown(), QStringList{QStringLiteral("注册失败！该用户名已被注册，请换一个。")});
  // The movie gets "loginok" after a refusal too, so the call marks the end of an attempt and not
  // its success; loggedIn tells the two apart.
  EXPECT_EQ(TakeCalls(), QStringList{kLoginOk});

  // A new start: the stored user is offered, but nobody is signed in.
  account = &Start();
  EXPECT_EQ(movie_.variables[QStringLiteral("userId")], user);
  EXPECT_FALSE(session().loggedIn);

  Type(user, QStringLiteral("wrong"));
  account->Login();
  EXPECT_EQ(TakeShown(), QStringList{QStringLiteral("登录失败！")});
  EXPECT_EQ(TakeCalls(), QStringList{kLoginOk});
  EXPECT_FALSE(session().loggedIn);

  Type(QStringLiteral("nobody"), password);
  account->Login();
  // An unknown id gets the same text as a wrong password.
  EXPECT_EQ(TakeShown(), QStringList{QStringLiteral("登录失败！")});
  EXPECT_EQ(TakeCalls(), QStringList{kLoginOk});

  Type(user, password);
  account->Login();
  EXPECT_EQ(TakeShown(), QStringList{});
  EXPECT_EQ(TakeCalls(), QStringList{kLoginOk});
  EXPECT_TRUE(session().loggedIn);

  // Answers the coming question with OK, which makes Account() sign out. Once signed out, the same
  // command asks nothing and calls the movie's "login".
  boxes_.answers = {true};
  account->Account();
  EXPECT_EQ(TakeShown(), QStringList{"用户" + user + "已登录，是否要退出登录？"});
  EXPECT_EQ(TakeCalls(), QStringList{});
  EXPECT_FALSE(session().loggedIn);
  account->SignOutIfSignedIn();  // signed out already: no request
  account->Account();
  EXPECT_EQ(TakeCalls(), QStringList{QString::fromLatin1(kCallLogin)});

  // The settings: the user id in the settings file, the digest in the secret store only.
  EXPECT_EQ(settings_.ReadSetting(QStringLiteral("userId")), user);
  EXPECT_EQ(ReadKeychainPassword().toStdString(), digest);
  // Made only to learn the file's path. The names must match those the settings store uses, or the
  // checks below would look at another file.
  const QString settingsFile = QSettings(QStringLiteral("Qor Software"), QStringLiteral("Tiko")).fileName();
  ASSERT_TRUE(fs::exists(settingsFile.toStdString()));
  const std::string settingsText = ReadAll(settingsFile.toStdString());
  EXPECT_EQ(settingsText.find("password"), std::string::npos) << settingsText;

  // No digest or password in the clear: not in the settings, the service's log or database.
  const std::string log = ReadAll(folder_ / "accountd.log");
  EXPECT_NE(log.find("GET /QorKidsV21/logout.php 200"), std::string::npos) << log;
  // The inner search finds "logout.php" in the first request, and the outer one goes on one
  // character later. The full path of that request began 12 characters before, so only a second
  // request can match.
  EXPECT_EQ(log.find("/QorKidsV21/logout.php", log.find("logout.php") + 1), std::string::npos)
      << "one sign-out request only:\n"
      << log;
  // Three forms of the secret: the digest, and the password in UTF-8 and in GBK. The search of
  // folder_ takes in the database, the log and both ini files.
  for (const std::string& secret : {digest, password.toStdString(), *Utf8ToGbk(password.toStdString())}) {
    EXPECT_EQ(FilesHolding(folder_, secret), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(fs::path(settingsFile.toStdString()).parent_path(), secret),
              std::vector<std::string>{});
  }
  // The parameters travel in the URL, so these names in the log would mean that it records whole
  // queries and not just paths.
  EXPECT_EQ(log.find("password="), std::string::npos);
  EXPECT_EQ(log.find("account="), std::string::npos);
}

TEST_F(AccountdLoopbackTest, SignInWithAnotherSaltIsRefused) {
  CourseAccountCommands* account = &Start();
  Type(QStringLiteral("tiko"), QStringLiteral("123456"), QStringLiteral("Tiko"));
  account->Register();
  EXPECT_EQ(TakeShown(), QStringList{QStringLiteral("注册成功！")});
  // Only the course changes. The running service keeps the salt it read at its start, so the two
  // sides now compute different signs.
  WriteCourse("another-salt-1234");
  account = &Start();
  // Nothing is typed again: movie_ outlives Start() and still holds the password from the
  // registration.
  account->Login();
  EXPECT_EQ(TakeShown(), QStringList{QStringLiteral("登录失败！")});
  EXPECT_FALSE(session().loggedIn);
  WriteCourse(kSalt);
  // With the old salt back, the same account and password work against the same service process,
  // so the refusal came from the salt alone.
  account = &Start();
  account->Login();
  EXPECT_EQ(TakeShown(), QStringList{});
  EXPECT_TRUE(session().loggedIn);
}

}  // namespace
}  // namespace pelutiko

int main(int argc, char** argv) {
  // Must exist before any test runs, since the event loop in ReadKeychainPassword needs an
  // application object.
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
