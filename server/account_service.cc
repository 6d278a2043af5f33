#include "server/account_service.h"

#include <sodium.h>

#include <ctime>
#include <vector>

#include "account/login_sign.h"
#include "common/gbk.h"
#include "server/database_file.h"
#include "server/user_text.h"

namespace pelutiko {
namespace {

constexpr size_t kMaxTextBytes = 64;

bool IsDigest(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsMachineId(const std::string& text) {
  return text.size() == 40 && text.compare(0, 8, "00000004") == 0 && IsDigest(text.substr(8));
}

// A refusal in the registration form; field 2 is shown to the user, in GBK.
std::string Refusal(const std::string& reason, const std::string& messageUtf8) {
  return "1|" + reason + "|" + Utf8ToGbk(messageUtf8).value_or("");
}

// Runs one prepared statement with text parameters; returns the sqlite result
// of the first step and, for a row, its first column.
class Statement {
 public:
  Statement(sqlite3* database, const char* sql) {
    sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, const std::string& value) {
    if (statement_) {
      sqlite3_bind_blob(statement_, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& Bind(int index, sqlite3_int64 value) {
    if (statement_) sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
  std::string Column(int index) {
    const void* data = sqlite3_column_blob(statement_, index);
    const int size = sqlite3_column_bytes(statement_, index);
    return data ? std::string(static_cast<const char*>(data), size) : std::string();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

AccountService::AccountService(const std::string& databasePath, std::string signSalt)
    : signSalt_(std::move(signSalt)) {
  if (sodium_init() < 0) {
    error_ = "libsodium could not be initialised";
    return;
  }
  if (const Status prepared = PrepareDatabaseFile(databasePath); !prepared) {
    error_ = prepared.reason();
    return;
  }
  // A random digest, hashed once: an unknown user is checked against it, at the cost of a real one.
  unsigned char random[16];
  randombytes_buf(random, sizeof(random));
  std::string dummyDigest;
  for (const unsigned char byte : random) {
    dummyDigest += "0123456789abcdef"[byte >> 4];
    dummyDigest += "0123456789abcdef"[byte & 15];
  }
  std::vector<char> dummy(crypto_pwhash_STRBYTES);
  if (crypto_pwhash_str(dummy.data(), dummyDigest.data(), dummyDigest.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    error_ = "not enough memory for a password hash";
    return;
  }
  dummyHash_ = dummy.data();
  if (sqlite3_open_v2(databasePath.c_str(), &database_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error_ =
        std::string("cannot open the database: ") + (database_ ? sqlite3_errmsg(database_) : "out of memory");
    sqlite3_close(database_);
    database_ = nullptr;
    return;
  }
  if (sqlite3_db_readonly(database_, "main") != 0) {
    error_ = "the database " + databasePath + " can only be read";
    sqlite3_close(database_);
    database_ = nullptr;
    return;
  }
  sqlite3_extended_result_codes(database_, 1);
  sqlite3_busy_timeout(database_, 5000);
  char* message = nullptr;
  const char* schema =
      "CREATE TABLE IF NOT EXISTS accounts ("
      " account BLOB PRIMARY KEY,"
      " nickname BLOB NOT NULL,"
      " password_hash TEXT NOT NULL,"
      " machine_id TEXT NOT NULL,"
      " created INTEGER NOT NULL,"
      " last_sign_in INTEGER)";
  if (sqlite3_exec(database_, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    error_ = std::string("cannot create the accounts table: ") + (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(database_);
    database_ = nullptr;
  }
}

AccountService::~AccountService() { sqlite3_close(database_); }

std::string AccountService::StorageError(const char* what) {
  return std::string(what) + ": " + sqlite3_errmsg(database_);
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
  // The slow hash runs outside the lock so that other requests are not held up.
  std::vector<char> hash(crypto_pwhash_STRBYTES);
  if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Fail("not enough memory for a password hash");
  }
  std::lock_guard lock(mutex_);
  Statement insert(database_,
                   "INSERT INTO accounts (account, nickname, password_hash, machine_id, created)"
                   " VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.Bind(1, account)
      .Bind(2, nickname)
      .Bind(3, std::string(hash.data()))
      .Bind(4, machineId)
      .Bind(5, sqlite3_int64(std::time(nullptr)));
  const int result = insert.Step();
  if (result == SQLITE_CONSTRAINT_PRIMARYKEY) return Refusal("exists", "该用户名已被注册，请换一个。");
  if (result != SQLITE_DONE) return Fail(StorageError("registration not stored"));
  return "0|0|" + Utf8ToGbk("注册成功！").value_or("");
}

Result<bool> AccountService::VerifyPassword(const std::string& account, const std::string& password) {
  std::string hash;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    Statement select(database_, "SELECT password_hash FROM accounts WHERE account = ?1");
    select.Bind(1, account);
    const int result = select.Step();
    if (result == SQLITE_ROW) {
      known = true;
      hash = select.Column(0);
    } else if (result != SQLITE_DONE) {
      return Fail(StorageError("account not read"));
    }
  }
  const bool matches =
      crypto_pwhash_str_verify((known ? hash : dummyHash_).c_str(), password.data(), password.size()) == 0;
  return known && matches;
}

Result<std::string> AccountService::SignIn(const std::string& username, const std::string& password,
                                           const std::string& machineId, const std::string& sign) {
  if (!IsDigest(password) || !IsMachineId(machineId) || sign.size() != 32 || username.empty() ||
      username.size() > kMaxTextBytes || !IsCleanUserText(username)) {
    return std::string(R"({"code":3,"msg":"invalid request"})");
  }
  const std::string expected = LoginSign(machineId.substr(8), password, username, signSalt_);
  if (sodium_memcmp(expected.data(), sign.data(), 32) != 0) {
    return std::string(R"({"code":2,"msg":"bad sign"})");
  }
  const Result<bool> verified = VerifyPassword(username, password);
  if (!verified) return Fail(verified.reason());
  if (!*verified) return std::string(R"({"code":1,"msg":"wrong user id or password"})");
  std::lock_guard lock(mutex_);
  Statement update(database_, "UPDATE accounts SET last_sign_in = ?1 WHERE account = ?2");
  if (update.Bind(1, sqlite3_int64(std::time(nullptr))).Bind(2, username).Step() != SQLITE_DONE ||
      sqlite3_changes(database_) != 1) {
    return Fail(StorageError("sign-in not recorded"));
  }
  return std::string(R"({"code":0,"msg":"ok"})");
}

std::string AccountService::SignOut(const std::string&, const std::string&, const std::string&) {
  // Nothing is kept per session; the client does not read this reply.
  return "0";
}

}  // namespace pelutiko
