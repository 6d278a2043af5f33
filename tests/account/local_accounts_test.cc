// The course setting "local": registration, sign-in and sign-out answered by the program itself,
// through the same client branches and with the service's rules and stored form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "account/account_request.h"
#include "account/md5.h"
#include "common/gbk.h"
#include "fakes.h"
#include "server/local_accounts.h"
#include "server/sqlite_store.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

using Texts = std::vector<std::string>;

// Keeps only the permission bits, so 0600 can be compared without the file type. If stat fails,
// the test is marked as failed and the zeroed struct makes the result 0.
mode_t Mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class LocalAccountsTest : public ::testing::Test {
 protected:
  // Passes on only a path; the first test checks that no file exists until a request comes in.
  // Both server names are "local", and the client's settings and the account store get the same
  // salt.
  LocalAccountsTest() : file(dir / "data" / "pelutiko" / "accounts.sqlite"), local(file.string(), kSalt) {
    config.accountServer = "local";
    config.loginServer = "local";
    config.signSalt = kSalt;
    state.machineDigest = Md5Hex("");
  }

  // Each call makes a new client, so whatever must last from one request to the next has to live
  // in the fixture's members or in the accounts file.
  AccountClient Client() { return AccountClient(state, config, movie, messages, settings, local); }

  void Type(const std::string& userId, const std::string& password, const std::string& nickname = "") {
    movie.variables["userId"] = userId;
    movie.variables["passWord"] = password;
    movie.variables["nickName"] = nickname;
  }

  static constexpr char kSalt[] = "ABCDEFGHIJKLMNOPQ";
  // Declaration order matters from here: `file` is built from `dir`, and `local` from `file`.
  // Destruction runs the other way, so `local` goes before the folder object.
  TempDir dir;
  std::filesystem::path file;
  LocalAccounts local;
  AccountSession state;
  AccountConfig config;
  FakeMovie movie;
  FakeMessages messages;
  FakeSettings settings;
};

TEST_F(LocalAccountsTest, ChildRegistersSignsOutAndSignsInAgainWithoutAService) {
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is created before the first request";
  Type("小明", "秘密", "明明");
  Client().OnRegister();
  EXPECT_TRUE(state.loggedIn);
  EXPECT_EQ(messages.shown, Texts{"注册成功！"});
  EXPECT_EQ(settings.values["userId"], "小明");

  // The file and its folder are the user's alone, whatever the umask.
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Mode(file.parent_path()), 0700u);

  // The answer has to be queued before OnAccount asks. The sign-out it leads to is also the
  // starting point for the attempts below, as the loop never resets `loggedIn`.
  messages.answers = {true};
  Client().OnAccount();
  EXPECT_FALSE(state.loggedIn);

  struct Attempt {
    const char* name;
    std::string userId, password;
    bool signedIn;
    Texts shown;
  };
  // The two refused attempts come first because the session carries over: once the right password
  // has signed the child in, a later refused row could no longer count on `loggedIn` starting out
  // false.
  const std::vector<Attempt> attempts = {
      {"wrong password", "小明", "猜的", false, {"登录失败！"}},
      {"unknown child", "小红", "秘密", false, {"登录失败！"}},
      {"right password", "小明", "秘密", true, {}},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.name);
    messages = {};
    movie.calls.clear();
    Type(a.userId, a.password);
    Client().OnLogin();
    EXPECT_EQ(state.loggedIn, a.signedIn);
    EXPECT_EQ(messages.shown, a.shown);
    // The movie gets "loginok" after a refused attempt as well as after a successful one, so the
    // call marks the end of the attempt and not its outcome. That is in the session and the
    // message.
    EXPECT_EQ(movie.calls, Texts{"loginok"});
  }
}

TEST_F(LocalAccountsTest, RulesAreTheServicesAndTheFileIsTheServicesForm) {
  struct Registration {
    const char* name;
    std::string userId, password, nickname;
    bool signedIn;
    std::string shown;
  };
  // The rows share one file and depend on their order: the second and third are repeats only
  // because the first has stored "tiko". The same password again counts as success, another
  // password as a name already taken.
  const std::vector<Registration> registrations = {
      {"new child", "tiko", "pw", "蒂科", true, "注册成功！"},
      {"same id, same password again", "tiko", "pw", "蒂科", true, "注册成功！"},
      {"same id, other password", "tiko", "other", "", false, "注册失败！该用户名已被注册，请换一个。"},
      {"empty id", "", "pw", "", false, "注册失败！用户名或昵称的长度不对，请换一个。"},
      {"id with a line break", "a\nb", "pw", "", false, "注册失败！请求无效。"},
  };
  for (const auto& r : registrations) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, since the successful rows leave it true and a refused registration
    // would then look signed in.
    state.loggedIn = false;
    messages = {};
    Type(r.userId, r.password, r.nickname);
    Client().OnRegister();
    EXPECT_EQ(state.loggedIn, r.signedIn);
    EXPECT_EQ(messages.shown, Texts{r.shown});
  }

  // The service can open the same file and finds the account as it would have stored it.
  auto store = OpenSqliteStore(file.string());
  ASSERT_TRUE(store) << store.reason();
  std::vector<AccountRecord> records;
  ASSERT_TRUE((*store)->ForEach([&](const AccountRecord& record) { records.push_back(record); }));
  // Five registrations leave one record: the repeat with the same password adds none, and the
  // three refused ones store nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].account, "tiko");
  EXPECT_EQ(records[0].nickname, *Utf8ToGbk("蒂科"));
  // The stored machine id is the eight characters "00000004" followed by the 32 digits of the
  // machine digest, 40 characters in all.
  EXPECT_EQ(records[0].machineId, "00000004" + Md5Hex(""));
  EXPECT_EQ(records[0].passwordHash.rfind("$argon2id$", 0), 0u) << "never the digest itself";
  EXPECT_EQ(records[0].passwordHash.find(Md5Hex("pw")), std::string::npos);
}

TEST_F(LocalAccountsTest, OnlyTheThreeRequestsOfTheHostLocalAreAnswered) {
  struct Case {
    std::string url;
    bool local;
    bool ok;
  };
  const AccountCredentials who{"tiko", Md5Hex("pw"), Md5Hex("")};
  // `local` tells whether the URL belongs to the built-in accounts, `ok` whether it gets an
  // answer. Port 80 spelled out still counts as local, while "localhost", https and a numeric
  // address do not. The health path and the path with ".." have the right host but are still not
  // answered.
  const std::vector<Case> cases = {
      {SignOutUrl("http://local", who), true, true},
      {"http://local:80/QorKidsV21/logout.php?account=tiko", true, true},
      {"http://local/health", true, false},
      {"http://local/QorKidsV21/../regist.php?account=x", true, false},
      {"http://localhost/QorKidsV21/logout.php", false, false},
      {"https://local/QorKidsV21/logout.php", false, false},
      {"http://127.0.0.1:8630/QorKidsV21/logout.php", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsLocalAccountsUrl(c.url), c.local);
    const HttpReply reply = local.Get(c.url);
    EXPECT_EQ(reply.ok, c.ok);
    // An unknown path on the local host and a foreign host fail in the same way, as a service that
    // gives no answer.
    EXPECT_EQ(reply.failure, c.ok ? HttpFailure::kNone : HttpFailure::kNoAnswer);
  }
}

TEST_F(LocalAccountsTest, AFileThatCannotBeMadeEndsTheAttemptWithItsOwnMessage) {
  // A plain file where the folder should be.
  std::filesystem::create_directories(dir.path());
  std::ofstream(dir / "blocked") << "x";
  LocalAccounts blocked((dir / "blocked" / "accounts.sqlite").string(), kSalt);
  Type("tiko", "pw", "n");
  AccountClient(state, config, movie, messages, settings, blocked).OnRegister();
  AccountClient(state, config, movie, messages, settings, blocked).OnLogin();
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(messages.shown, (Texts{kLocalAccountsFailureMessage, kLocalAccountsFailureMessage}));
  EXPECT_EQ(movie.calls, (Texts{"loginok", "loginok"}));
  // The reason is kept in problem(), apart from the fixed message that the user sees.
  EXPECT_NE(blocked.problem(), "");
}

}  // namespace
}  // namespace pelutiko
