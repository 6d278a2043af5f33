/*
 * Decides registrations and sign-ins over the account store. Clients send a password as a 32-digit
 * hex digest, and that text is what gets hashed and verified. Both requests check the form of
 * their input before any hashing, so malformed ones cost little. Refusals are ordinary replies in
 * the client's form, while store or memory failures come back as failed results. The constructor
 * must have succeeded, as Ready() tells, before any request is served.
 */
#include "server/account_service.h"

#include <sodium.h>

#include <ctime>
#include <vector>

#include "account/login_sign.h"
#include "common/gbk.h"
#include "common/text_helpers.h"
#include "server/user_text.h"

namespace pelutiko {
namespace {

// Counts bytes, not characters: a GBK name of two-byte characters can have at most 32 of them.
constexpr size_t kMaxTextBytes = 64;

// Capital letters are refused because the digest is hashed as text: "AB" and "ab" would count as
// different passwords.
bool IsDigest(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Eight fixed characters followed by 32 lowercase hex digits, 40 in all.
bool IsMachineId(const std::string& text) {
  return text.size() == 40 && text.compare(0, 8, "00000004") == 0 && IsDigest(text.substr(8));
}

// A refusal in the registration form; field 2 is shown to the user, in GBK.
std::string Refusal(const std::string& reason, const std::string& messageUtf8) {
  return "1|" + reason + "|" + Utf8ToGbk(messageUtf8).value_or("");
}

}  // namespace

// Stops at the first failure and leaves its reason in ready_; store_ may then be null or
// dummyHash_ empty.
AccountService::AccountService(std::unique_ptr<AccountStore> store, std::string signSalt)
    : signSalt_(std::move(signSalt)), store_(std::move(store)) {
  if (!store_) {
    ready_ = Fail("no account store");
    return;
  }
  if (sodium_init() < 0) {
    ready_ = Fail("libsodium could not be initialised");
    return;
  }
  // A random digest, hashed once: an unknown user is checked against it, at the cost of a real one.
  unsigned char random[16];
  randombytes_buf(random, sizeof(random));
  const std::string dummyDigest =
      HexBytes(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  std::vector<char> dummy(crypto_pwhash_STRBYTES);
  // These limits must match those in Register. Verification takes its cost from the stored hash,
  // so a different cost here would let the reply time tell unknown users from known ones.
  if (crypto_pwhash_str(dummy.data(), dummyDigest.data(), dummyDigest.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    ready_ = Fail("not enough memory for a password hash");
    return;
  }
  dummyHash_ = dummy.data();
}

Result<std::string> AccountService::Register(const std::string& account, const std::string& password,
                                             const std::string& nickname, const std::string& machineId) {
  if (account.empty() || account.size() > kMaxTextBytes || nickname.size() > kMaxTextBytes) {
    return Refusal("invalid", "用户名或昵称的长度不对，请换一个。");
  }
  if (!IsCleanUserText(account) || !IsCleanUserText(nickname) || !IsDigest(password) ||
      !IsMachineId(machineId)) {
    return Refusal("invalid", "请求无效。");
  }
  std::vector<char> hash(crypto_pwhash_STRBYTES);
  if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Fail("not enough memory for a password hash");
  }
  const AccountRecord record{account,     nickname, hash.data(), machineId, int64_t(std::time(nullptr)),
                             std::nullopt};
  // Inserts without looking first, so that two simultaneous requests for one id are settled by the
  // store and not by a check that may be out of date.
  const Result<InsertOutcome> inserted = store_->Insert(record);
  if (!inserted) return Fail(inserted.reason());
  if (*inserted == InsertOutcome::kExists) {
    const Result<std::optional<std::string>> stored = store_->PasswordHash(account);
    if (!stored) return Fail(stored.reason());
    // Each hash has its own random salt, so the new hash cannot be compared with the stored one;
    // the digest is verified against it instead. A repeated registration leaves the stored
    // nickname and machine id as they were.
    const bool same = stored->has_value() &&
                      crypto_pwhash_str_verify((*stored)->c_str(), password.data(), password.size()) == 0;
    if (!same) return Refusal("exists", "该用户名已被注册，请换一个。");
  }
  return "0|0|" + Utf8ToGbk("注册成功！").value_or("");
}

Result<bool> AccountService::VerifyPassword(const std::string& account, const std::string& password) {
  const Result<std::optional<std::string>> stored = store_->PasswordHash(account);
  if (!stored) return Fail(stored.reason());
  const bool known = stored->has_value();
  const std::string& hash = known ? **stored : dummyHash_;
  const bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  // Verification has run in both cases; `known` makes sure that even a match with the dummy hash
  // never signs anyone in.
  return known && matches;
}

Result<std::string> AccountService::SignIn(const std::string& username, const std::string& password,
                                           const std::string& machineId, const std::string& sign) {
  // The length check on `sign` also protects the comparison below, which reads 32 bytes from it
  // whatever its size.
  if (!IsDigest(password) || !IsMachineId(machineId) || sign.size() != 32 || username.empty() ||
      username.size() > kMaxTextBytes || !IsCleanUserText(username)) {
    return std::string(R"({"code":3,"msg":"invalid request"})");
  }
  // The sign covers only the 32 hex digits of the machine id, without its fixed prefix. It is
  // checked before the password, so a wrong sign costs no password hash.
  const std::string expected = LoginSign(machineId.substr(8), password, username, signSalt_);
  if (sodium_memcmp(expected.data(), sign.data(), 32) != 0) {
    return std::string(R"({"code":2,"msg":"bad sign"})");
  }
  const Result<bool> verified = VerifyPassword(username, password);
  if (!verified) return Fail(verified.reason());
  if (!*verified) return std::string(R"({"code":1,"msg":"wrong user id or password"})");
  // If recording fails, the sign-in fails too, even though the password was right.
  if (const Status recorded = store_->RecordSignIn(username, int64_t(std::time(nullptr))); !recorded) {
    return Fail(recorded.reason());
  }
  return std::string(R"({"code":0,"msg":"ok"})");
}

std::string AccountService::SignOut(const std::string&, const std::string&, const std::string&) {
  // Nothing is kept per session; the client does not read this reply.
  return "0";
}

Status AccountService::Health() { return store_->Check(); }

}  // namespace pelutiko
