// The "account", "login" and "register" branches and the start-up steps,
// driven through fakes of the movie, the message boxes, the settings and HTTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account_client.h"
#include "account/account_request.h"
#include "account/md5.h"
#include "common/gbk.h"
#include "fakes.h"

namespace pelutiko {
namespace {

using Texts = std::vector<std::string>;

// One server reply and its expected effect. With downloaded false the HTTP fake reports a failed
// transfer, and shown lists the message box texts in order.
struct ReplyCase {
  const char* name;
  bool downloaded;
  std::string body;
  bool loggedIn;
  Texts shown;
};

// Holds the session, the configuration and the fakes as members, so a test can inspect them after
// the client that changed them is gone.
class AccountClientTest : public ::testing::Test {
 protected:
  AccountClientTest() {
    config.accountServer = "accounts.test:8086";
    config.loginServer = "login.test";
    config.signSalt = "ABCDEFGHIJKLMNOPQ";
  }

  // Each call makes a new client over the same members. What one client leaves in state or
  // settings is therefore there for the next, as in a chain of Commands().OnLogin() calls.
  AccountClient Commands() { return AccountClient(state, config, movie, messages, settings, http); }

  // Fills the movie variables from which the client reads the form; the mixed-case keys must match
  // exactly.
  void Type(const std::string& userId, const std::string& password, const std::string& nickname = "") {
    movie.variables["userId"] = userId;
    movie.variables["passWord"] = password;
    movie.variables["nickName"] = nickname;
  }

  AccountSession state;
  AccountConfig config;
  FakeMovie movie;
  FakeMessages messages;
  FakeSettings settings;
  FakeHttp http;
};

TEST_F(AccountClientTest, StartUpStepsSetTheMachineAndHandOverTheStoredUser) {
  settings.values["userId"] = "小明";
  auto commands = Commands();
  commands.ComputeMachineDigest("");
  // This is the well-known MD5 of empty input, so an empty machine text still yields a full
  // digest.
  EXPECT_EQ(state.machineDigest, "d41d8cd98f00b204e9800998ecf8427e");
  commands.ComputeMachineDigest("系统");
  // The digest covers the GBK bytes, not the UTF-8 ones; hashing the text as typed would give
  // another value.
  EXPECT_EQ(state.machineDigest, Md5Hex(*Utf8ToGbk("系统")));
  // Handing over the stored user only fills in the form: the checks below show that no sign-in,
  // account name or request results from it.
  commands.HandOverStoredUser();
  EXPECT_EQ(movie.variables["userId"], "小明");
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(state.accountName, "");
  EXPECT_TRUE(http.urls.empty());
}

TEST_F(AccountClientTest, AccountWhileSignedOutAsksTheMovieForItsForm) {
  Commands().OnAccount();
  EXPECT_EQ(movie.calls, Texts{"login"});
  EXPECT_TRUE(http.urls.empty());
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(AccountClientTest, AccountWhileSignedInOffersSignOut) {
  state = {true, "tiko&1", Md5Hex("pw"), Md5Hex(""), "tiko&1", ""};
  // The answers are used up in order: the first OnAccount is declined, the second accepted.
  messages.answers = {false, true};
  auto commands = Commands();

  commands.OnAccount();  // Cancel
  EXPECT_TRUE(state.loggedIn);
  EXPECT_TRUE(http.urls.empty());
  // Uses count because operator[] would create the entry. After Cancel the variable must not have
  // been written at all.
  EXPECT_EQ(movie.variables.count("signedIn"), 0u);

  commands.OnAccount();  // OK
  EXPECT_FALSE(state.loggedIn);
  // Two copies of the same text, one for each OnAccount call, since the question comes before the
  // answer is known.
  EXPECT_EQ(messages.shown, Texts(2, "用户tiko&1已登录，是否要退出登录？"));
  // The & in the account name must arrive as %26, or the server would see the name end at "tiko".
  // The machine digest carries the prefix 00000004.
  EXPECT_EQ(http.urls, Texts{"http://accounts.test:8086/QorKidsV21/logout.php?account=tiko%261"
                             "&password=" +
                             Md5Hex("pw") + "&machineID=00000004" + Md5Hex("")});
  EXPECT_TRUE(movie.calls.empty());
  EXPECT_EQ(movie.variables["signedIn"], "") << "the movie learns that nobody is signed in any more";
}

TEST_F(AccountClientTest, SignInOutcomes) {
  // The replies fall into three groups. A code other than exactly "0" shows the failure text, and
  // that includes "code last", where the closing brace sticks to the value and makes it "0}". A
  // reply without a code member shows nothing at all. A failed download shows the network message.
  const std::vector<ReplyCase> cases = {
      {"success", true, R"({"code":0,"msg":"ok"})", true, {}},
      {"refused", true, R"({"code":1,"msg":"no"})", false, {"登录失败！"}},
      {"code last", true, R"({"code":0})", false, {"登录失败！"}},
      {"no code", true, R"({"msg":"ok"})", false, {}},
      {"empty", true, "", false, {}},
      {"binary", true, std::string("\0\xff\xfe\x01", 4), false, {}},
      {"download failed", false, "", false, {"访问服务器失败，可能是您的网络连接不稳定，请稍候再试！"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so everything is reset here; otherwise calls and
    // messages of one case would count in the next.
    state = {};
    state.machineDigest = Md5Hex("");
    movie = {};
    messages = {};
    settings = {};
    http = {};
    http.next = {c.downloaded, c.body};
    // The trailing space is deliberate input: the id must reach the session, the URL and the
    // settings untrimmed.
    Type("小明 ", "密码");
    Commands().OnLogin();

    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_EQ(messages.shown, c.shown);
    // The movie gets "loginok" after failures too, so it has to tell the outcome from the
    // signed-in name it holds at that moment, which is empty when nobody is signed in.
    EXPECT_EQ(movie.calls, Texts{"loginok"});
    EXPECT_EQ(movie.signedInAtLoginOk, Texts{c.loggedIn ? "小明 " : ""});
    // The name and the password digest enter the session whatever the outcome; only loggedIn and
    // the settings depend on success.
    EXPECT_EQ(state.accountName, "小明 ");
    EXPECT_EQ(state.passwordDigest, Md5Hex(*Utf8ToGbk("密码")));
    ASSERT_EQ(http.urls.size(), 1u);
    EXPECT_EQ(http.urls[0],
              SignInUrl("http://login.test", {*Utf8ToGbk("小明 "), state.passwordDigest, state.machineDigest},
                        config.signSalt));
    if (c.loggedIn) {
      // Comparing the whole map also proves that no other key is written. The known user is stored
      // as id, colon, nickname, and the nickname is empty here.
      EXPECT_EQ(settings.values,
                (std::map<std::string, std::string>{{"userId", "小明 "}, {"knownUsers", "小明 :"}}));
      EXPECT_EQ(settings.storedDigests, Texts{state.passwordDigest});
    } else {
      EXPECT_TRUE(settings.values.empty());
      EXPECT_TRUE(settings.storedDigests.empty());
    }
  }
}

TEST_F(AccountClientTest, RegistrationOutcomes) {
  const std::string welcome = "0|0|" + *Utf8ToGbk("注册成功！");
  const std::string refusal = "1|exists|" + *Utf8ToGbk("该用户名已被注册");
  // The literal is split because "\00" would be read as a single octal escape. The length 6 is the
  // zero byte plus the five characters of "0|0|x", and must be given since a plain C string would
  // end at once.
  const std::string zeroFirst(
      "\0"
      "0|0|x",
      6);
  // Success shows the server's text alone, even when it is empty, while a refusal puts it after a
  // fixed prefix. A byte that is not valid GBK turns into U+FFFD, written here as \xEF\xBF\xBD,
  // instead of spoiling the message.
  const std::vector<ReplyCase> cases = {
      {"bare success", true, "0", true, {""}},
      {"success with text", true, welcome, true, {"注册成功！"}},
      {"refused", true, refusal, false, {"注册失败！该用户名已被注册"}},
      {"refused, no text", true, "2", false, {"注册失败！"}},
      {"empty", true, "", false, {"注册失败！"}},
      {"zero byte first", true, zeroFirst, false, {"注册失败！"}},
      {"bad GBK text", true, "1|x|\xff", false, {"注册失败！\xEF\xBF\xBD"}},
      {"download failed", false, "", false, {"访问服务器失败，可能是您的网络连接不稳定，请稍候再试！"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = {};
    movie = {};
    messages = {};
    settings = {};
    http = {};
    http.next = {c.downloaded, c.body};
    Type("a#b", "pw", "小明&");
    Commands().OnRegister();

    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_EQ(messages.shown, c.shown);
    EXPECT_EQ(movie.calls, Texts{"loginok"});
    EXPECT_EQ(movie.signedInAtLoginOk, Texts{c.loggedIn ? "a#b" : ""});
    ASSERT_EQ(http.urls.size(), 1u);
    // The session was reset without a machine digest, so the expected URL is built with an empty
    // one.
    EXPECT_EQ(http.urls[0], RegistrationUrl("http://accounts.test:8086",
                                            {"a#b", Md5Hex("pw"), state.machineDigest}, *Utf8ToGbk("小明&")));
    EXPECT_EQ(settings.values.count("userId"), c.loggedIn ? 1u : 0u);
    EXPECT_EQ(settings.storedDigests.size(), c.loggedIn ? 1u : 0u);
  }
}

TEST_F(AccountClientTest, TextsGbkCannotHoldAreNotSent) {
  // An emoji in UTF-8, a character for which GBK has no code, so the conversion fails before a URL
  // can be built.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string userId, password, nickname;
    bool registration;
    const char* message;
  } cases[] = {
      {"sign-in, user id", "tiko" + emoji, "pw", "", false, "登录失败！"},
      {"sign-in, password", "tiko", "pw" + emoji, "", false, "登录失败！"},
      {"registration, user id", "tiko" + emoji, "pw", "n", true, "注册失败！"},
      {"registration, nickname", "tiko", "pw", "n" + emoji, true, "注册失败！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    movie = {};
    messages = {};
    http = {};
    Type(c.userId, c.password, c.nickname);
    auto commands = Commands();
    c.registration ? commands.OnRegister() : commands.OnLogin();
    EXPECT_TRUE(http.urls.empty());
    EXPECT_EQ(messages.shown, Texts{c.message});
    EXPECT_EQ(movie.calls, Texts{"loginok"});
    // The session is not reset between cases, but neighbouring cases use different ids, so a name
    // left over from the case before would fail here.
    EXPECT_EQ(state.accountName, c.userId);
  }
}

// Two children on one computer: the list of those who signed in here, newest first, with the
// nickname typed at registration kept for later sign-ins; the movie learns it before "loginok".
TEST_F(AccountClientTest, ChildrenWhoSignedInHereAreRememberedWithTheirNicknames) {
  struct Step {
    const char* name;
    bool registration;
    std::string userId, nickname;
    bool works;
    std::string nicknameShown;
    std::string knownUsers;
  };
  // Settings carry over from step to step. The colon in "li:li" is stored as %3A because a plain
  // colon separates id and nickname, and | separates users. In the third step tom moves to the
  // front and keeps his nickname although none was typed.
  const std::vector<Step> steps = {
      {"first child registers", true, "tom", "汤姆", true, "汤姆", "tom:汤姆"},
      {"second child registers, a colon in the id", true, "li:li", "", true, "", "li%3Ali:|tom:汤姆"},
      {"first child signs in again", false, "tom", "", true, "汤姆", "tom:汤姆|li%3Ali:"},
      {"a failed sign-in changes nothing", false, "amy", "", false, "", "tom:汤姆|li%3Ali:"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Signed out by hand, since a failed sign-in leaves an existing session alone and the last
    // step would then still read as signed in.
    state.loggedIn = false;
    // Sign-in replies need a member after the code, or the closing brace would become part of its
    // value.
    http.next = {true, step.registration ? (step.works ? "0|0|ok" : "1|0|no")
                                         : (step.works ? R"({"code":0,"m":1})" : R"({"code":1,"m":1})")};
    Type(step.userId, "pw", step.nickname);
    step.registration ? Commands().OnRegister() : Commands().OnLogin();
    EXPECT_EQ(state.loggedIn, step.works);
    EXPECT_EQ(settings.values["knownUsers"], step.knownUsers);
    EXPECT_EQ(movie.variables["knownUsers"], step.knownUsers);
    // The movie is not reset either, so the empty nickname expected after the failed step means
    // the one from the step before was cleared.
    EXPECT_EQ(movie.variables["signedInNickname"], step.nicknameShown);
  }
}

TEST_F(AccountClientTest, MissingCourseSettingsEndTheAttemptWithTheNetworkMessage) {
  const Texts network{"访问服务器失败，可能是您的网络连接不稳定，请稍候再试！"};
  Type("tiko", "pw", "n");
  // The salt alone is missing for the sign-in; the registration below then runs with no
  // configuration whatever. Both must stop before any request.
  config.signSalt = "";
  Commands().OnLogin();
  config = {};
  Commands().OnRegister();
  EXPECT_TRUE(http.urls.empty());
  EXPECT_EQ(messages.shown, (Texts{network[0], network[0]}));
  EXPECT_EQ(movie.calls, (Texts{"loginok", "loginok"}));
}

TEST_F(AccountClientTest, FailedSignInWhileSignedInKeepsTheStateButSignsOutWithTheNewCredentials) {
  state = {true, "old", Md5Hex("oldpw"), Md5Hex(""), "old", ""};
  http.next = {true, R"({"code":1,"m":1})"};
  Type("new", "newpw");
  auto commands = Commands();
  commands.OnLogin();
  EXPECT_TRUE(state.loggedIn);
  // The movie must not take the failed name for a sign-in that worked.
  EXPECT_EQ(movie.signedInAtLoginOk, Texts{"old"});
  // The failed attempt has already replaced the name and password digest in the session, so this
  // request carries "new" although "old" is the one signed in.
  commands.SignOutRequest();
  ASSERT_EQ(http.urls.size(), 2u);
  EXPECT_EQ(http.urls[1], SignOutUrl("http://accounts.test:8086", {"new", Md5Hex("newpw"), Md5Hex("")}));
}

}  // namespace
}  // namespace pelutiko
