// Request URLs (what the user typed can never add or cut off a parameter, and
// the sign covers the raw id) and every reply form of the account service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account_request.h"
#include "account/login_sign.h"
#include "account/md5.h"
#include "common/gbk.h"
#include "server/listen_address.h"

namespace pelutiko {
namespace {

const std::string kMachine = Md5Hex("");
const std::string kPassword = Md5Hex("123456");
const std::string kSalt = "ABCDEFGHIJKLMNOPQ";

// Splits the query at each &, so an & that escaped encoding shows up as an extra pair. Without a ?
// the find result npos + 1 wraps to 0 and the whole URL is split.
std::vector<std::string> QueryPairs(const std::string& url) {
  return SplitReply(url.substr(url.find('?') + 1), '&');
}

TEST(AccountRequestTest, UserTextsArePercentEncodedGbkAndSignedRaw) {
  // The encoded column is percent-encoded GBK: each of the two characters in "你好" becomes two
  // bytes, hence four escapes. Letters, digits and -_.~ stay as they are, and a space becomes %20,
  // not a plus sign.
  const struct {
    const char* typed;  // UTF-8, as the movie hands it over
    const char* encoded;
  } cases[] = {
      {"tiko", "tiko"},
      {"a&b", "a%26b"},
      {"a#b", "a%23b"},
      {"a=b", "a%3Db"},
      {"100%", "100%25"},
      {"a+b", "a%2Bb"},
      {"a b", "a%20b"},
      {"tiko  ", "tiko%20%20"},
      {"你好", "%C4%E3%BA%C3"},
      {"x&password=0&sign=1", "x%26password%3D0%26sign%3D1"},
      {"-_.~", "-_.~"},
      {"/?:", "%2F%3F%3A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string raw = *Utf8ToGbk(c.typed);
    // Credentials hold the raw GBK bytes. The URL functions do the encoding themselves, so passing
    // encoded text would encode its percent signs again.
    const AccountCredentials credentials{raw, kPassword, kMachine};

    const std::string signIn = SignInUrl("http://h:1", credentials, kSalt);
    // The sign is computed from the unencoded id, while the username parameter carries the encoded
    // one. For "a&b" the URL says a%26b but the sign covers a&b.
    EXPECT_EQ(signIn, "http://h:1/user/adapter_login?serversion=4&ev=2&username=" + std::string(c.encoded) +
                          "&password=" + kPassword + "&machineID=00000004" + kMachine +
                          "&sign=" + LoginSign(kMachine, kPassword, raw, kSalt));
    // serversion, ev, username, password, machineID and sign: six pairs whatever was typed, even
    // for the id that imitates extra parameters.
    EXPECT_EQ(QueryPairs(signIn).size(), 6u);

    EXPECT_EQ(SignOutUrl("http://h", credentials),
              "http://h/QorKidsV21/logout.php?account=" + std::string(c.encoded) + "&password=" + kPassword +
                  "&machineID=00000004" + kMachine);

    const std::string registration = RegistrationUrl("http://h", credentials, raw);
    EXPECT_EQ(registration, "http://h/QorKidsV21/regist.php?account=" + std::string(c.encoded) +
                                "&password=" + kPassword + "&nickname=" + c.encoded + "&machineID=00000004" +
                                kMachine);
    EXPECT_EQ(QueryPairs(registration).size(), 4u);
    // A bare # would start the fragment, which is not sent to the server, so everything after it
    // would be lost.
    EXPECT_EQ(registration.find('#'), std::string::npos);
  }
}

TEST(AccountRequestTest, ServerSettingGivesTheUrlBase) {
  const struct {
    const char* setting;
    const char* base;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1:8086", "http://127.0.0.1:8086"},
      {"accounts.example.org", "http://accounts.example.org"},
      {"https://accounts.example.org:8443", "https://accounts.example.org:8443"},
      {"http://h:1/", "http://h:1"},
      {"[::1]:80", "http://[::1]:80"},
      {"", nullptr},
      {"https://", nullptr},
      {"h/evil?x=", nullptr},
      {"user@h", nullptr},
      {"h #", nullptr},
  };
  for (const auto& c : cases) {
    const auto base = ServerBase(c.setting);
    if (c.base == nullptr) {
      EXPECT_FALSE(base.has_value()) << c.setting;
    } else {
      // value_or turns an unexpected refusal into a readable mismatch instead of dereferencing an
      // empty optional.
      EXPECT_EQ(base.value_or("(none)"), c.base) << c.setting;
    }
  }
}

TEST(AccountReplyTest, SignInReplyForms) {
  // The reply is not parsed as JSON. It is cut at commas, the first piece containing "code" with
  // both quotes is cut at colons, and its second part must be exactly 0. So 0:1 passes because the
  // second part is still 0, while 00, a quoted 0 and a 0 after a space fail. "errcode" does not
  // match, as no quote stands directly before its "code".
  const struct {
    std::string reply;
    SignInOutcome outcome;
  } cases[] = {
      {R"({"code":0,"msg":"ok"})", SignInOutcome::kSuccess},
      {R"({"msg":"ok","code":0,"uid":7})", SignInOutcome::kSuccess},
      {R"({"errcode":1,"code":0,"m":1})", SignInOutcome::kSuccess},
      {R"({"code":0:1,"m":2})", SignInOutcome::kSuccess},
      // The last member carries the closing brace.
      {R"({"msg":"ok","code":0})", SignInOutcome::kFailure},
      {R"({"code":0})", SignInOutcome::kFailure},
      {R"({"code": 0,"msg":"ok"})", SignInOutcome::kFailure},
      {R"({"code":"0","msg":"ok"})", SignInOutcome::kFailure},
      {R"({"code":00,"msg":"ok"})", SignInOutcome::kFailure},
      {R"({"code":1,"msg":"wrong"})", SignInOutcome::kFailure},
      {R"({"code","msg":"ok"})", SignInOutcome::kFailure},
      // Only the first piece with "code" counts.
      {R"({"code":1,"code":0,"m":1})", SignInOutcome::kFailure},
      {R"({"msg":"ok"})", SignInOutcome::kNoCode},
      {R"({code:0,"msg":"ok"})", SignInOutcome::kNoCode},
      {R"({"errcode":0,"m":1})", SignInOutcome::kNoCode},
      {"", SignInOutcome::kNoCode},
      {"<html><body>502 Bad Gateway</body></html>", SignInOutcome::kNoCode},
      {std::string("\x89PNG\r\n\x1a\n\xff\xfe,:\"", 14), SignInOutcome::kNoCode},
      {std::string(65536, ',') + R"("code":0,"m":1)", SignInOutcome::kSuccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSignInReply(c.reply), c.outcome) << c.reply.substr(0, 60);
  }
}

TEST(AccountReplyTest, ReplyTextEndsAtTheFirstZeroByte) {
  // The explicit lengths keep the embedded zero bytes in the strings: 10 characters up to the
  // comma, the zero, and 6 after it make 17.
  EXPECT_EQ(ReplyText(std::string("{\"code\":0,\0\"m\":1}", 17)), "{\"code\":0,");
  EXPECT_EQ(ReplyText(std::string("\0abc", 4)), "");
  EXPECT_EQ(ReplyText("0|x|y"), "0|x|y");
  // A zero right after the code member cuts the closing member off: the
  // separator at the end adds no field, so "0" is still the second part.
  EXPECT_EQ(ParseSignInReply(ReplyText(std::string("{\"code\":0,\0}", 12))), SignInOutcome::kSuccess);
}

TEST(AccountReplyTest, RegistrationReplyForms) {
  const std::string serverText = *Utf8ToGbk("该用户名已被注册");
  // The first field must be exactly "0", with no trimming, so "00" and " 0" are refusals. The
  // message is the third field alone: "1|a|b|c" gives "b", and with fewer than three fields it is
  // empty.
  const struct {
    std::string reply;
    bool success;
    std::string message;
  } cases[] = {
      {"0", true, ""},
      {"0|", true, ""},
      {"0|ok|" + serverText, true, serverText},
      {"1|exists|" + serverText, false, serverText},
      {"1|a|b|c", false, "b"},
      {"1||", false, ""},
      {"1|x", false, ""},
      {"1", false, ""},
      {"", false, ""},
      {"|0|m", false, "m"},
      {"00|x|y", false, "y"},
      {" 0|x|y", false, "y"},
      {"0 |x|y", false, "y"},
      {std::string("\x00\xff|\x01|\x80\x81\xfe", 8), false, "\x80\x81\xfe"},
  };
  for (const auto& c : cases) {
    const RegistrationOutcome outcome = ParseRegistrationReply(c.reply);
    EXPECT_EQ(outcome.success, c.success) << c.reply;
    EXPECT_EQ(outcome.message, c.message) << c.reply;
  }
}

TEST(AccountReplyTest, SplitReplyFollowsTheFieldRules) {
  using Fields = std::vector<std::string>;
  // Empty input has no fields, and a separator at the very end adds none. Empty fields at the
  // start or in the middle do count, which keeps the later positions fixed; spaces stay part of
  // their field.
  EXPECT_EQ(SplitReply("", '|'), Fields{});
  EXPECT_EQ(SplitReply("a|", '|'), Fields{"a"});
  EXPECT_EQ(SplitReply("|a", '|'), (Fields{"", "a"}));
  EXPECT_EQ(SplitReply("a||b", '|'), (Fields{"a", "", "b"}));
  EXPECT_EQ(SplitReply(" a | b ", '|'), (Fields{" a ", " b "}));
}

TEST(ListenAddressTest, OnlyLoopbackPlainHttpAddresses) {
  const struct {
    const char* setting;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1:8086", "127.0.0.1:8086"},
      {"localhost:0", "127.0.0.1:0"},
      {"http://127.0.0.2:9/", "127.0.0.2:9"},
      {"[::1]:8086", "[::1]:8086"},
      {"127.0.0.1", "127.0.0.1:80"},
      {"0.0.0.0:8086", nullptr},
      {"192.168.1.5:8086", nullptr},
      {"accounts.example.org:80", nullptr},
      {"https://127.0.0.1:8443", nullptr},
      {"127.0.0.1:99999", nullptr},
      {"127.0.0.1:80x", nullptr},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a text from an earlier refusal cannot satisfy the check for
    // a reason below.
    std::string problem;
    const auto address = ParseListenAddress(c.setting, problem);
    if (c.text == nullptr) {
      EXPECT_FALSE(address.has_value()) << c.setting;
      EXPECT_FALSE(problem.empty()) << c.setting;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the address.
      ASSERT_TRUE(address.has_value()) << c.setting << ": " << problem;
      EXPECT_EQ(address->Text(), c.text);
    }
  }
}

}  // namespace
}  // namespace pelutiko
