// The development service's own rules, without HTTP: what it refuses, that user texts cannot
// change its SQL, that it keeps no digest in the clear, and that a write the database did not
// take is reported as a failure rather than as success.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "account/login_sign.h"
#include "account/md5.h"
#include "common/gbk.h"
#include "server/account_service.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

const std::string kSalt = "ABCDEFGHIJKLMNOPQ";
const std::string kMachine = "00000004" + Md5Hex("");

// The reply body, or "storage: <reason>" when the service reported a storage failure.
std::string Body(const Result<std::string>& reply) { return reply ? *reply : "storage: " + reply.reason(); }

class AccountServiceTest : public ::testing::Test {
 protected:
  AccountServiceTest()
      : path_(fs::path(::testing::TempDir()) / ("service_" + std::to_string(::getpid()) + ".db")),
        service_((fs::remove(path_), path_.string()), kSalt) {}
  ~AccountServiceTest() override { fs::remove(path_); }

  std::string Register(const std::string& user, const std::string& digest,
                       const std::string& nickname = "n") {
    return Body(service_.Register(user, digest, nickname, kMachine));
  }
  std::string SignIn(const std::string& user, const std::string& digest) {
    return Body(service_.SignIn(user, digest, kMachine, LoginSign(kMachine.substr(8), digest, user, kSalt)));
  }
  static bool Succeeded(const std::string& signInReply) { return signInReply.rfind(R"({"code":0,)", 0) == 0; }

  // Runs SQL on a second connection to the same database, as another program would.
  void Sql(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(other);
  }

  fs::path path_;
  AccountService service_;
};

TEST_F(AccountServiceTest, RegistrationRefusesMalformedRequestsWithAReadableText) {
  ASSERT_TRUE(service_.ok()) << service_.error();
  const std::string digest = Md5Hex("pw");
  std::string upperCase = digest;
  for (char& c : upperCase) c = char(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string account, password, nickname, machine;
  } cases[] = {
      {"empty user id", "", digest, "n", kMachine},
      {"user id too long", std::string(65, 'a'), digest, "n", kMachine},
      {"nickname too long", "a", digest, std::string(65, 'n'), kMachine},
      {"password not a digest", "a", "pw", "n", kMachine},
      {"upper-case digest", "a", upperCase, "n", kMachine},
      {"machine id without prefix", "a", digest, "n", Md5Hex("")},
      {"no machine id", "a", digest, "n", ""},
      {"NUL in the user id", std::string("nul\0byte", 8), digest, "n", kMachine},
      {"line break in the user id", "tiko\r\nadmin", digest, "n", kMachine},
      {"line feed in the user id", "tiko\nx", digest, "n", kMachine},
      {"tab in the user id", "ti\tko", digest, "n", kMachine},
      {"DEL in the user id", "tiko\x7f", digest, "n", kMachine},
      {"escape in the nickname", "a", digest, "\x1b[2J", kMachine},
      {"lone GBK lead byte", "tiko\xc4", digest, "n", kMachine},
      {"byte GBK never uses", "\xff\xfe", digest, "n", kMachine},
      {"lead byte before a space", "a\x81 b", digest, "n", kMachine},
      {"lone lead byte in the nickname", "a", digest, "\xfe", kMachine},
  };
  for (const auto& c : cases) {
    const std::string reply = Body(service_.Register(c.account, c.password, c.nickname, c.machine));
    EXPECT_EQ(reply.rfind("1|", 0), 0u) << c.name << ": " << reply;
    EXPECT_FALSE(GbkToUtf8Replacing(reply.substr(reply.rfind('|') + 1)).empty()) << c.name;
  }
  // Nothing of the above was stored: the same ids cannot sign in.
  for (const auto& c : cases) EXPECT_FALSE(Succeeded(SignIn(c.account, digest))) << c.name;
}

TEST_F(AccountServiceTest, UserTextsAreDataNotSql) {
  const std::string digest = Md5Hex("pw");
  const std::string users[] = {"x'); DROP TABLE accounts; --", "a' OR '1'='1", "\"\\%_",
                               *Utf8ToGbk("小明 2024"), *Utf8ToGbk("tiko ")};
  for (const std::string& user : users) EXPECT_EQ(Register(user, digest, user).substr(0, 2), "0|") << user;
  for (const std::string& user : users) {
    EXPECT_TRUE(Succeeded(SignIn(user, digest))) << user;
    EXPECT_EQ(Register(user, digest).rfind("1|exists|", 0), 0u);
  }
  EXPECT_FALSE(Succeeded(SignIn("a", digest)));
  EXPECT_FALSE(Succeeded(SignIn("tiko", digest)));
}

TEST_F(AccountServiceTest, SignInNeedsTheRightSignAndPassword) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(Register("tiko", digest, "Tiko").substr(0, 2), "0|");
  EXPECT_TRUE(Succeeded(SignIn("tiko", digest)));
  EXPECT_EQ(SignIn("tiko", Md5Hex("other")), R"({"code":1,"msg":"wrong user id or password"})");
  EXPECT_EQ(SignIn("nobody", digest), R"({"code":1,"msg":"wrong user id or password"})");
  EXPECT_EQ(
      Body(service_.SignIn("tiko", digest, kMachine, LoginSign(kMachine.substr(8), digest, "tiko", "x"))),
      R"({"code":2,"msg":"bad sign"})");
  EXPECT_EQ(Body(service_.SignIn("tiko", digest, kMachine, "short")),
            R"({"code":3,"msg":"invalid request"})");
  // The sign covers the user id: a sign made for another id does not carry over.
  EXPECT_FALSE(Succeeded(Body(
      service_.SignIn("tiko", digest, kMachine, LoginSign(kMachine.substr(8), digest, "tiko ", kSalt)))));
}

TEST_F(AccountServiceTest, DatabaseHoldsOnlySlowHashes) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(Register("tiko", digest, "Tiko").substr(0, 2), "0|");
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().find(digest), std::string::npos);
  EXPECT_NE(bytes.str().find("$argon2id$"), std::string::npos);
}

// Guards against a failed write being answered as success: a sign-in whose record was not
// written used to report code 0, a registration the database refused a readable refusal.
TEST_F(AccountServiceTest, WritesTheDatabaseRefusesAreStorageFailures) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(Register("tiko", digest).substr(0, 2), "0|");
  Sql("CREATE TRIGGER no_sign_in BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;"
      "CREATE TRIGGER no_insert BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  const Result<std::string> signIn =
      service_.SignIn("tiko", digest, kMachine, LoginSign(kMachine.substr(8), digest, "tiko", kSalt));
  EXPECT_FALSE(signIn.ok()) << *signIn;
  EXPECT_NE(signIn.reason().find("disk trouble"), std::string::npos) << signIn.reason();
  const Result<std::string> registration = service_.Register("mimi", digest, "n", kMachine);
  EXPECT_FALSE(registration.ok()) << *registration;

  Sql("DROP TABLE accounts");
  EXPECT_FALSE(
      service_.SignIn("tiko", digest, kMachine, LoginSign(kMachine.substr(8), digest, "tiko", kSalt)).ok());
}

// Guards against telling known from unknown user ids by the time a sign-in takes: an unknown id
// used to skip the password hash. Measured in this thread's processor time, which other work on
// the machine does not inflate.
TEST_F(AccountServiceTest, UnknownUserCostsAPasswordHashToo) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(Register("tiko", digest).substr(0, 2), "0|");
  auto cpuSeconds = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  auto cost = [&](const std::string& user) {
    const double start = cpuSeconds();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Succeeded(SignIn(user, Md5Hex("wrong"))));
    return cpuSeconds() - start;
  };
  const double known = cost("tiko");
  const double unknown = cost("nobody");
  EXPECT_GT(unknown, known / 2) << "known " << known << " s, unknown " << unknown << " s";
}

// Guards against a database (and its folder) readable by every user when the service is started
// without its start script's umask.
TEST(AccountServiceOpenTest, NewDatabaseAndFolderArePrivate) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("service_private_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const mode_t previous = ::umask(022);
  {
    AccountService service((folder / "data" / "accounts.db").string(), kSalt);
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_EQ(Body(service.Register("tiko", Md5Hex("pw"), "n", kMachine)).substr(0, 2), "0|");
  }
  ::umask(previous);
  for (const fs::path& path : {folder, folder / "data", folder / "data" / "accounts.db"}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 077, 0u) << path << " mode " << std::oct << (info.st_mode & 0777);
  }
  fs::remove_all(folder);
}

TEST(AccountServiceOpenTest, UnwritableDatabaseIsReported) {
  AccountService service("/proc/nonexistent/accounts.db", kSalt);
  EXPECT_FALSE(service.ok());
  EXPECT_FALSE(service.error().empty());
}

}  // namespace
}  // namespace pelutiko
