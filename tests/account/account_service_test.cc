// The development service's own rules, without HTTP: what it refuses, that
// user texts cannot change its SQL, and that it keeps no digest in the clear.
#include <gtest/gtest.h>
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

// Each test talks to an AccountService over its own database file, which the fixture creates and
// removes. Registration answers in fields split by '|', the first being "0" or "1", while sign-in
// answers in JSON with a code. The SignIn helper makes a correct sign for whatever user and digest
// it gets, so a test that wants a bad sign calls service_.SignIn itself.
const std::string kSalt = "ABCDEFGHIJKLMNOPQ";
// Eight characters, then the 32 hex digits of an MD5. The sign is made from the digits alone,
// hence the substr(8) wherever LoginSign is called.
const std::string kMachine = "00000004" + Md5Hex("");

class AccountServiceTest : public ::testing::Test {
 protected:
  // path_ is declared before service_ and so is set first. The comma expression then deletes a
  // leftover file before the service opens it.
  AccountServiceTest()
      : path_(fs::path(::testing::TempDir()) / ("service_" + std::to_string(::getpid()) + ".db")),
        service_((fs::remove(path_), path_.string()), kSalt) {}
  ~AccountServiceTest() override { fs::remove(path_); }

  std::string SignIn(const std::string& user, const std::string& digest) {
    return service_.SignIn(user, digest, kMachine, LoginSign(kMachine.substr(8), digest, user, kSalt));
  }
  static bool Succeeded(const std::string& signInReply) { return signInReply.rfind(R"({"code":0,)", 0) == 0; }

  fs::path path_;
  AccountService service_;
};

TEST_F(AccountServiceTest, RegistrationRefusesMalformedRequestsWithAReadableText) {
  ASSERT_TRUE(service_.ok()) << service_.error();
  const std::string digest = Md5Hex("pw");
  std::string upperCase = digest;
  for (char& c : upperCase) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Each row spoils one field and keeps the others well-formed, so a refusal points at that field.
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
  };
  for (const auto& c : cases) {
    const std::string reply = service_.Register(c.account, c.password, c.nickname, c.machine);
    EXPECT_EQ(reply.rfind("1|", 0), 0u) << c.name << ": " << reply;
    // The text for the user is the last field, in GBK: for "1|exists|text" the part after the
    // second '|' is taken.
    EXPECT_FALSE(GbkToUtf8Replacing(reply.substr(reply.rfind('|') + 1)).empty()) << c.name;
  }
}

TEST_F(AccountServiceTest, UserTextsAreDataNotSql) {
  const std::string digest = Md5Hex("pw");
  // The explicit length 8 (3 + 1 + 4) keeps the bytes after the NUL, where a plain literal would
  // end.
  const std::string users[] = {"x'); DROP TABLE accounts; --", "a' OR '1'='1", "\"\\%_", *Utf8ToGbk("小明"),
                               std::string("nul\0byte", 8)};
  for (const std::string& user : users) {
    EXPECT_EQ(service_.Register(user, digest, user, kMachine).substr(0, 2), "0|");
  }
  // A second loop, so that every id is checked after all the others were stored.
  for (const std::string& user : users) {
    EXPECT_TRUE(Succeeded(SignIn(user, digest))) << user;
    EXPECT_EQ(service_.Register(user, digest, "n", kMachine).rfind("1|exists|", 0), 0u);
  }
  // "a" would get in if the quote in "a' OR '1'='1" had ended the SQL text, and "nul" if the id
  // had been cut at its NUL byte.
  EXPECT_FALSE(Succeeded(SignIn("a", digest)));
  EXPECT_FALSE(Succeeded(SignIn(std::string("nul", 3), digest)));
}

TEST_F(AccountServiceTest, SignInNeedsTheRightSignAndPassword) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(service_.Register("tiko", digest, "Tiko", kMachine).substr(0, 2), "0|");
  EXPECT_TRUE(Succeeded(SignIn("tiko", digest)));
  // The helper signs the wrong digest correctly, so only the password check can refuse here.
  EXPECT_EQ(SignIn("tiko", Md5Hex("other")), R"({"code":1,"msg":"wrong user id or password"})");
  const std::string badSign =
      service_.SignIn("tiko", digest, kMachine, LoginSign(kMachine.substr(8), digest, "tiko", "x"));
  EXPECT_EQ(badSign, R"({"code":2,"msg":"bad sign"})");
  EXPECT_EQ(service_.SignIn("tiko", digest, kMachine, "short"), R"({"code":3,"msg":"invalid request"})");
  // The sign covers the user id: a sign made for another id does not carry over.
  EXPECT_FALSE(Succeeded(
      service_.SignIn("tiko", digest, kMachine, LoginSign(kMachine.substr(8), digest, "tiko ", kSalt))));
}

TEST_F(AccountServiceTest, DatabaseHoldsOnlySlowHashes) {
  const std::string digest = Md5Hex("pw");
  ASSERT_EQ(service_.Register("tiko", digest, "Tiko", kMachine).substr(0, 2), "0|");
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().find(digest), std::string::npos);
  // Shows that the stored row really is in the bytes searched; without it, an empty file would
  // pass the check above.
  EXPECT_NE(bytes.str().find("$argon2id$"), std::string::npos);
}

TEST(AccountServiceOpenTest, UnwritableDatabaseIsReported) {
  AccountService service("/nonexistent/folder/accounts.db", kSalt);
  EXPECT_FALSE(service.ok());
  EXPECT_FALSE(service.error().empty());
}

}  // namespace
}  // namespace pelutiko
