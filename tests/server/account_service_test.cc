// The service's own rules, without HTTP, on the store the test runs against (SQLite, or PostgreSQL
// under with_postgres.sh): what it refuses, that user texts cannot change its SQL, that it keeps
// no digest in the clear, that a write the database did not take is reported as a failure rather
// than as success, and that two services sharing a store cannot both register one id.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "account/login_sign.h"
#include "account/md5.h"
#include "common/gbk.h"
#include "server/account_migration.h"
#include "server/account_service.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "tests/server/test_store.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

const std::string kSalt = "ABCDEFGHIJKLMNOPQ";
const std::string kMachine = "00000004" + Md5Hex("");

// The reply body, or "storage: <reason>" when the service reported a storage failure.
std::string Body(const Result<std::string>& reply) { return reply ? *reply : "storage: " + reply.reason(); }

std::unique_ptr<AccountStore> OpenOrNull(const StoreSettings& settings) {
  auto store = OpenAccountStore(settings);
  EXPECT_TRUE(store.ok()) << store.reason();
  return store ? std::move(*store) : nullptr;
}

// A fresh, empty store at `path` (or on the test's PostgreSQL server).
std::unique_ptr<AccountStore> FreshStore(const fs::path& path) {
  ResetTestStore(path);
  return OpenOrNull(TestStoreSettings(path));
}

class AccountServiceTest : public ::testing::Test {
 protected:
  AccountServiceTest()
      : path_(fs::path(::testing::TempDir()) / ("service_" + std::to_string(::getpid()) + ".db")),
        service_(FreshStore(path_), kSalt) {}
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
  void Sql(const std::string& sql) { EXPECT_EQ(RunTestSql(path_, sql), ""); }

  fs::path path_;
  AccountService service_;
};

TEST_F(AccountServiceTest, RegistrationRefusesMalformedRequestsWithAReadableText) {
  ASSERT_TRUE(service_.Ready()) << service_.Ready().reason();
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
    EXPECT_EQ(Register(user, Md5Hex("other")).rfind("1|exists|", 0), 0u);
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

// Guards against a retried registration being refused: a proxy that repeats a request whose
// answer was lost (or a user who presses again after a network error) must not be told that the
// account just made for them exists. Another password for the same id is still refused.
TEST_F(AccountServiceTest, RegisteringAgainWithTheSamePasswordSucceedsAgain) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(Register("tiko", digest, "Tiko").substr(0, 2), "0|");
  EXPECT_EQ(Register("tiko", digest, "Tiko"), Register("mimi", digest, "Mimi"));
  EXPECT_EQ(Register("tiko", Md5Hex("other"), "Tiko").rfind("1|exists|", 0), 0u);
  EXPECT_TRUE(Succeeded(SignIn("tiko", digest)));
  EXPECT_FALSE(Succeeded(SignIn("tiko", Md5Hex("other"))));
}

// Two services on one store (two processes behind a proxy) racing for one id: the database's
// unique key lets exactly one password win, and every request with that password is told "0|".
TEST_F(AccountServiceTest, RacingRegistrationsOfOneIdStoreOneAccount) {
  AccountService other(OpenOrNull(TestStoreSettings(path_)), kSalt);
  ASSERT_TRUE(other.Ready()) << other.Ready().reason();
  constexpr int kClients = 6;
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      AccountService& service = i % 2 ? other : service_;
      replies[size_t(i)] =
          Body(service.Register("race", Md5Hex("pw" + std::to_string(i % 3)), "n", kMachine));
    });
  }
  for (auto& client : clients) client.join();
  std::set<int> winners;
  for (int i = 0; i < kClients; ++i) {
    if (replies[size_t(i)].rfind("0|", 0) == 0) {
      winners.insert(i % 3);
    } else {
      EXPECT_EQ(replies[size_t(i)].rfind("1|exists|", 0), 0u) << replies[size_t(i)];
    }
  }
  ASSERT_EQ(winners.size(), 1u);
  EXPECT_TRUE(Succeeded(SignIn("race", Md5Hex("pw" + std::to_string(*winners.begin())))));
  EXPECT_EQ(AccountsIn(TestStoreSettings(path_)), std::set<std::string>{"race"});
}

TEST_F(AccountServiceTest, DatabaseHoldsOnlySlowHashes) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(Register("tiko", digest, "Tiko").substr(0, 2), "0|");
  auto store = OpenOrNull(TestStoreSettings(path_));
  ASSERT_TRUE(store);
  int rows = 0;
  ASSERT_TRUE(store->ForEach([&](const AccountRecord& record) {
    ++rows;
    EXPECT_EQ(record.passwordHash.rfind("$argon2id$", 0), 0u) << record.passwordHash;
    for (const std::string& field : {record.account, record.nickname, record.passwordHash, record.machineId})
      EXPECT_EQ(field.find(digest), std::string::npos) << field;
  }));
  EXPECT_EQ(rows, 1);
  if (!TestingPostgres()) {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find(digest), std::string::npos);
    EXPECT_NE(bytes.str().find("$argon2id$"), std::string::npos);
  }
}

// Guards against a failed write being answered as success: a sign-in whose record was not
// written used to report code 0, a registration the database refused a readable refusal.
TEST_F(AccountServiceTest, WritesTheDatabaseRefusesAreStorageFailures) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(Register("tiko", digest).substr(0, 2), "0|");
  if (TestingPostgres()) {
    Sql("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'disk trouble'; END $$"
        " LANGUAGE plpgsql;"
        "CREATE TRIGGER no_writes BEFORE INSERT OR UPDATE ON accounts FOR EACH ROW EXECUTE FUNCTION refuse();");
  } else {
    Sql("CREATE TRIGGER no_sign_in BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;"
        "CREATE TRIGGER no_insert BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  }
  const Result<std::string> signIn =
      service_.SignIn("tiko", digest, kMachine, LoginSign(kMachine.substr(8), digest, "tiko", kSalt));
  EXPECT_FALSE(signIn.ok()) << *signIn;
  EXPECT_NE(signIn.reason().find("disk trouble"), std::string::npos) << signIn.reason();
  const Result<std::string> registration = service_.Register("mimi", digest, "n", kMachine);
  EXPECT_FALSE(registration.ok()) << *registration;

  Sql(TestingPostgres() ? "DROP TABLE accounts CASCADE" : "DROP TABLE accounts");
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
    AccountService service(OpenOrNull({"sqlite:" + (folder / "data" / "accounts.db").string()}), kSalt);
    ASSERT_TRUE(service.Ready()) << service.Ready().reason();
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
  const auto store = OpenSqliteStore("/proc/nonexistent/accounts.db");
  EXPECT_FALSE(store.ok());
  EXPECT_FALSE(store.reason().empty());
}

// Guards against the PostgreSQL password reaching a command line, a settings file or a log: a
// setting that carries one is refused (without repeating it), and so is a password file others
// can read. A wrong password is a start failure that does not show the password either.
TEST(AccountServiceOpenTest, PostgresPasswordsStayInAPrivateFile) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("service_pg_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string secret = "Sekr3tPassw0rd";
  const fs::path open = folder / "open.pgpass";
  std::ofstream(open) << "*:*:*:*:" << secret << "\n";
  fs::permissions(open, fs::perms(0644));
  const fs::path wrong = folder / "wrong.pgpass";
  std::ofstream(wrong) << "*:*:*:*:" << secret << "\n";
  fs::permissions(wrong, fs::perms(0600));
  const std::string server = TestingPostgres() ? std::getenv("PELUTIKO_TEST_POSTGRES")
                                               : "postgresql://pelutiko@127.0.0.1:1/pelutiko";
  const struct {
    const char* name;
    StoreSettings settings;
    const char* expected;  // in the reason
  } cases[] = {
      {"password in the URI", {"postgresql://pelutiko:" + secret + "@127.0.0.1:1/p", ""}, "holds a password"},
      {"password keyword", {"postgresql:host=127.0.0.1 port=1 password=" + secret, ""}, "holds a password"},
      {"password file others can read", {server, open.string()}, "0600"},
      {"missing password file", {server, (folder / "none").string()}, "password file"},
      {"wrong password", {server, wrong.string()}, "cannot connect"},
      {"not a connection string", {"postgresql:host", ""}, "not a PostgreSQL connection string"},
      {"unknown kind", {"mysql://x", ""}, "must start with"},
  };
  for (const auto& c : cases) {
    const auto store = OpenAccountStore(c.settings);
    ASSERT_FALSE(store.ok()) << c.name;
    EXPECT_NE(store.reason().find(c.expected), std::string::npos) << c.name << ": " << store.reason();
    EXPECT_EQ(store.reason().find(secret), std::string::npos) << c.name << ": " << store.reason();
  }
  fs::remove_all(folder);
}

// The schema is made at start, also by services starting at the same moment on an empty
// PostgreSQL database (the advisory lock keeps them from running its steps twice); a database
// whose schema has more steps than this service knows stops the start instead of being written to.
TEST(AccountServiceOpenTest, PostgresSchemaIsMadeOnceAndNewerOnesAreRefused) {
  if (!TestingPostgres()) GTEST_SKIP() << "runs under with_postgres.sh only";
  const fs::path unused = fs::path(::testing::TempDir()) / "unused.db";
  ResetTestStore(unused);
  std::vector<std::string> failures(4);
  std::vector<std::thread> starts;
  for (size_t i = 0; i < failures.size(); ++i) {
    starts.emplace_back([&, i] {
      const auto store = OpenAccountStore(TestStoreSettings(unused));
      if (!store) failures[i] = store.reason();
    });
  }
  for (auto& start : starts) start.join();
  EXPECT_EQ(failures, std::vector<std::string>(4));
  EXPECT_EQ(RunTestSql(unused, "UPDATE pelutiko_schema SET steps = 99"), "");
  const auto newer = OpenAccountStore(TestStoreSettings(unused));
  ASSERT_FALSE(newer.ok());
  EXPECT_NE(newer.reason().find("newer"), std::string::npos) << newer.reason();
  ResetTestStore(unused);
}

// Moving accounts: every account of an SQLite file reaches the target store with its hash, so it
// signs in there with its old password; a second run copies nothing again, and an id the target
// gave to someone else is reported and left alone.
TEST(AccountServiceOpenTest, MovedAccountsSignInWithTheirPasswords) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("service_move_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const StoreSettings source{"sqlite:" + (folder / "old.db").string()};
  const StoreSettings target = TestStoreSettings(folder / "new.db");
  ResetTestStore(folder / "new.db");
  const std::vector<std::string> users = {"tiko", *Utf8ToGbk("小明"), std::string("a'b"), "taken"};
  {
    AccountService old(OpenOrNull(source), kSalt);
    for (const std::string& user : users)
      ASSERT_EQ(Body(old.Register(user, Md5Hex("pw-" + user), "n", kMachine)).substr(0, 2), "0|") << user;
    AccountService fresh(OpenOrNull(target), kSalt);
    ASSERT_EQ(Body(fresh.Register("taken", Md5Hex("someone else"), "n", kMachine)).substr(0, 2), "0|");
  }
  for (int run = 0; run < 2; ++run) {
    auto from = OpenOrNull(source);
    auto to = OpenOrNull(target);
    ASSERT_TRUE(from && to);
    const Result<MigrationReport> report = CopyAccounts(*from, *to);
    ASSERT_TRUE(report.ok()) << report.reason();
    EXPECT_EQ(report->copied, run == 0 ? 3u : 0u);
    EXPECT_EQ(report->alreadyThere, run == 0 ? 0u : 3u);
    EXPECT_EQ(report->conflicts, std::vector<std::string>{"taken"});
  }
  AccountService moved(OpenOrNull(target), kSalt);
  for (const std::string& user : users) {
    const std::string digest = Md5Hex(user == "taken" ? "someone else" : "pw-" + user);
    EXPECT_EQ(Body(moved.SignIn(user, digest, kMachine, LoginSign(kMachine.substr(8), digest, user, kSalt))),
              R"({"code":0,"msg":"ok"})")
        << user;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pelutiko
