/*
 * Keeps account records in one SQLite table behind the AccountStore interface. OpenSqliteStore
 * opens the file, sets up the connection and creates the table; the SqliteStore it returns owns
 * the connection and closes it. Each store operation locks the mutex, prepares a fresh Statement,
 * steps it and judges the result code. The lock also ties sqlite3_changes and sqlite3_errmsg,
 * which belong to the connection, to the caller's own statement.
 */
#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <mutex>

#include "server/database_file.h"

namespace pelutiko {
namespace {

// One prepared statement with its parameters bound as blobs or integers.
class Statement {
 public:
  // A failed prepare leaves statement_ null. Bind then does nothing and Step returns SQLITE_ERROR,
  // so callers need to check only Step's result.
  Statement(sqlite3* database, const char* sql) {
    sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call.
    // Parameters count from 1, result columns from 0.
    if (statement_) sqlite3_bind_blob(statement_, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, sqlite3_int64 value) {
    if (statement_) sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& Bind(int index, const std::optional<int64_t>& value) {
    if (statement_ && value) sqlite3_bind_int64(statement_, index, *value);
    if (statement_ && !value) sqlite3_bind_null(statement_, index);
    return *this;
  }
  int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
  std::string Text(int index) {
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become empty
    // text.
    const void* data = sqlite3_column_blob(statement_, index);
    const int size = sqlite3_column_bytes(statement_, index);
    return data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
  }
  std::optional<int64_t> Integer(int index) {
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement_, index);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteStore : public AccountStore {
 public:
  explicit SqliteStore(sqlite3* database) : database_(database) {}
  ~SqliteStore() override { sqlite3_close(database_); }

  Result<InsertOutcome> Insert(const AccountRecord& record) override {
    std::lock_guard lock(mutex_);
    // Declared after the lock, so the statement is finalized before the mutex is released; the
    // other operations keep this order too.
    Statement insert(
        database_,
        "INSERT INTO accounts (account, nickname, password_hash, machine_id, created, last_sign_in)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, record.account)
        .Bind(2, record.nickname)
        .Bind(3, record.passwordHash)
        .Bind(4, record.machineId)
        .Bind(5, sqlite3_int64(record.created))
        .Bind(6, record.lastSignIn);
    const int result = insert.Step();
    // This is an extended result code. It shows up only because OpenSqliteStore turns those codes
    // on; with plain codes a duplicate account would be reported as a storage failure.
    if (result == SQLITE_CONSTRAINT_PRIMARYKEY) return InsertOutcome::kExists;
    if (result != SQLITE_DONE) return Fail(Error("registration not stored"));
    return InsertOutcome::kStored;
  }

  Result<std::optional<std::string>> PasswordHash(const std::string& account) override {
    std::lock_guard lock(mutex_);
    Statement select(database_, "SELECT password_hash FROM accounts WHERE account = ?1");
    select.Bind(1, account);
    const int result = select.Step();
    if (result == SQLITE_ROW) return std::optional<std::string>(select.Text(0));
    // No matching row is a success holding an empty optional, distinct from a failed read.
    if (result == SQLITE_DONE) return std::optional<std::string>();
    return Fail(Error("account not read"));
  }

  Status RecordSignIn(const std::string& account, int64_t when) override {
    std::lock_guard lock(mutex_);
    Statement update(database_, "UPDATE accounts SET last_sign_in = ?1 WHERE account = ?2");
    // An UPDATE that matches no row also ends in SQLITE_DONE, so the change count is what reveals
    // an unknown account.
    if (update.Bind(1, sqlite3_int64(when)).Bind(2, account).Step() != SQLITE_DONE ||
        sqlite3_changes(database_) != 1) {
      return Fail(Error("sign-in not recorded"));
    }
    return {};
  }

  Status ForEach(const std::function<void(const AccountRecord&)>& visit) override {
    std::lock_guard lock(mutex_);
    Statement select(database_,
                     "SELECT account, nickname, password_hash, machine_id, created, last_sign_in"
                     " FROM accounts ORDER BY account");
    int result;
    while ((result = select.Step()) == SQLITE_ROW) {
      // The callback runs with the mutex held, and the mutex is not recursive: calling back into
      // this store from it would deadlock.
      visit(AccountRecord{select.Text(0), select.Text(1), select.Text(2), select.Text(3),
                          select.Integer(4).value_or(0), select.Integer(5)});
    }
    if (result != SQLITE_DONE) return Fail(Error("accounts not read"));
    return {};
  }

  Status Check() override {
    std::lock_guard lock(mutex_);
    // Yields exactly one row, a count of 0, without counting the accounts, yet preparing it fails
    // if the table is missing.
    Statement select(database_, "SELECT count(*) FROM accounts WHERE 0");
    if (select.Step() != SQLITE_ROW) return Fail(Error("database not answering"));
    return {};
  }

 private:
  std::string Error(const char* what) { return std::string(what) + ": " + sqlite3_errmsg(database_); }

  sqlite3* database_;
  std::mutex mutex_;
};

}  // namespace

Result<std::unique_ptr<AccountStore>> OpenSqliteStore(const std::string& path) {
  if (const Status prepared = PrepareDatabaseFile(path); !prepared) return Fail(prepared.reason());
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(path.c_str(), &database,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string reason =
        std::string("cannot open the database: ") + (database ? sqlite3_errmsg(database) : "out of memory");
    // SQLite usually hands out a connection even when opening fails, and it must be closed;
    // closing null does nothing.
    sqlite3_close(database);
    return Fail(reason);
  }
  // From here the store owns the connection, so the early returns below close it.
  auto store = std::make_unique<SqliteStore>(database);
  // SQLite may open a write-protected file read-only and still report success, hence the separate
  // question.
  if (sqlite3_db_readonly(database, "main") != 0) return Fail("the database " + path + " can only be read");
  sqlite3_extended_result_codes(database, 1);
  // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(database, 5000);
  char* message = nullptr;
  // An existing table is left as it stands, so a column changed here does not reach files already
  // created.
  const char* schema =
      "CREATE TABLE IF NOT EXISTS accounts ("
      " account BLOB PRIMARY KEY,"
      " nickname BLOB NOT NULL,"
      " password_hash TEXT NOT NULL,"
      " machine_id TEXT NOT NULL,"
      " created INTEGER NOT NULL,"
      " last_sign_in INTEGER)";
  if (sqlite3_exec(database, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = std::string("cannot create the accounts table: ") + (message ? message : "");
    sqlite3_free(message);
    return Fail(reason);
  }
  return std::unique_ptr<AccountStore>(std::move(store));
}

}  // namespace pelutiko
