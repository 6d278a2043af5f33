#include "server/postgres_store.h"

#include <endian.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace pelutiko {
namespace {

// The schema's steps, in order; the database records how many it has taken. A step is never
// changed once released: a new one is added instead.
constexpr const char* kSchemaSteps[] = {
    "CREATE TABLE accounts ("
    " account bytea PRIMARY KEY,"
    " nickname bytea NOT NULL,"
    " password_hash text NOT NULL,"
    " machine_id text NOT NULL,"
    " created bigint NOT NULL,"
    " last_sign_in bigint)",
};
// Any number that no other program on the server is likely to use for pg_advisory_lock.
constexpr long long kSchemaLockKey = 0x50656c7554696b6fLL;

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Reply = std::unique_ptr<PGresult, decltype(&PQclear)>;

// One parameter: bytes as they are (a NUL may be among them), or a number as decimal text.
struct Param {
  Param(const std::string& bytes) : value(bytes), binary(true) {}
  Param(int64_t number) : value(std::to_string(number)), binary(false) {}
  Param(const std::optional<int64_t>& number) : null(!number), binary(false) {
    if (number) value = std::to_string(*number);
  }
  std::string value;
  bool null = false;
  bool binary;
};

std::string ErrorOf(PGconn* connection, const PGresult* reply) {
  const char* message = reply ? PQresultErrorMessage(reply) : PQerrorMessage(connection);
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "no reply from the database" : text;
}

int64_t Int8(const PGresult* reply, int row, int column) {
  uint64_t value = 0;
  if (PQgetlength(reply, row, column) == 8) std::memcpy(&value, PQgetvalue(reply, row, column), 8);
  return int64_t(be64toh(value));
}

std::string Bytes(const PGresult* reply, int row, int column) {
  return std::string(PQgetvalue(reply, row, column), size_t(PQgetlength(reply, row, column)));
}

class PostgresStore : public AccountStore {
 public:
  PostgresStore(std::vector<std::string> keys, std::vector<std::string> values, size_t limit)
      : keys_(std::move(keys)), values_(std::move(values)), limit_(limit) {}
  ~PostgresStore() override {
    for (PGconn* connection : idle_) PQfinish(connection);
  }

  Status Migrate() {
    auto connection = Acquire();
    if (!connection) return Fail(connection.reason());
    PGconn* db = connection->get();
    Status result = [&]() -> Status {
      if (auto locked = Exec(db, "SELECT pg_advisory_lock(" + std::to_string(kSchemaLockKey) + ")"); !locked)
        return Fail(locked.reason());
      if (auto made = Exec(db, "CREATE TABLE IF NOT EXISTS pelutiko_schema (steps integer NOT NULL)"); !made)
        return Fail(made.reason());
      auto steps = Exec(db, "SELECT steps FROM pelutiko_schema");
      if (!steps) return Fail(steps.reason());
      size_t taken = 0;
      if (PQntuples(steps->get()) > 0) {
        taken = size_t(std::strtoul(PQgetvalue(steps->get(), 0, 0), nullptr, 10));
      } else if (auto first = Exec(db, "INSERT INTO pelutiko_schema VALUES (0)"); !first) {
        return Fail(first.reason());
      }
      constexpr size_t kKnown = std::size(kSchemaSteps);
      if (taken > kKnown) {
        return Fail("the database's schema is newer (" + std::to_string(taken) +
                    " steps) than this service knows (" + std::to_string(kKnown) + ")");
      }
      for (size_t step = taken; step < kKnown; ++step) {
        for (const std::string& sql :
             {std::string("BEGIN"), std::string(kSchemaSteps[step]),
              "UPDATE pelutiko_schema SET steps = " + std::to_string(step + 1), std::string("COMMIT")}) {
          if (auto done = Exec(db, sql); !done) {
            (void)Exec(db, "ROLLBACK");
            return Fail("schema step " + std::to_string(step + 1) + ": " + done.reason());
          }
        }
      }
      return {};
    }();
    (void)Exec(db, "SELECT pg_advisory_unlock_all()");
    Release(std::move(*connection));
    return result;
  }

  Result<InsertOutcome> Insert(const AccountRecord& record) override {
    auto reply =
        Run("INSERT INTO accounts (account, nickname, password_hash, machine_id, created, last_sign_in)"
            " VALUES ($1::bytea, $2::bytea, $3::text, $4::text, $5::bigint, $6::bigint)"
            " ON CONFLICT (account) DO NOTHING",
            {Param(record.account), Param(record.nickname), Param(record.passwordHash),
             Param(record.machineId), Param(record.created), Param(record.lastSignIn)},
            "registration not stored");
    if (!reply) return Fail(reply.reason());
    return std::strcmp(PQcmdTuples(reply->get()), "1") == 0 ? InsertOutcome::kStored : InsertOutcome::kExists;
  }

  Result<std::optional<std::string>> PasswordHash(const std::string& account) override {
    auto reply = Run("SELECT password_hash FROM accounts WHERE account = $1::bytea", {Param(account)},
                     "account not read");
    if (!reply) return Fail(reply.reason());
    if (PQntuples(reply->get()) == 0) return std::optional<std::string>();
    return std::optional<std::string>(Bytes(reply->get(), 0, 0));
  }

  Status RecordSignIn(const std::string& account, int64_t when) override {
    auto reply = Run("UPDATE accounts SET last_sign_in = $1::bigint WHERE account = $2::bytea",
                     {Param(when), Param(account)}, "sign-in not recorded");
    if (!reply) return Fail(reply.reason());
    if (std::strcmp(PQcmdTuples(reply->get()), "1") != 0)
      return Fail("sign-in not recorded: no such account");
    return {};
  }

  Status ForEach(const std::function<void(const AccountRecord&)>& visit) override {
    auto reply =
        Run("SELECT account, nickname, password_hash, machine_id, created, last_sign_in"
            " FROM accounts ORDER BY account",
            {}, "accounts not read");
    if (!reply) return Fail(reply.reason());
    const PGresult* rows = reply->get();
    for (int row = 0; row < PQntuples(rows); ++row) {
      AccountRecord record{Bytes(rows, row, 0), Bytes(rows, row, 1), Bytes(rows, row, 2),
                           Bytes(rows, row, 3), Int8(rows, row, 4),  std::nullopt};
      if (!PQgetisnull(rows, row, 5)) record.lastSignIn = Int8(rows, row, 5);
      visit(record);
    }
    return {};
  }

  Status Check() override {
    auto reply = Run("SELECT 1 FROM accounts LIMIT 0", {}, "database not answering");
    if (!reply) return Fail(reply.reason());
    return {};
  }

 private:
  Result<Reply> Exec(PGconn* db, const std::string& sql) {
    Reply reply(PQexec(db, sql.c_str()), &PQclear);
    const ExecStatusType status = reply ? PQresultStatus(reply.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Fail(ErrorOf(db, reply.get()));
    return reply;
  }

  // Runs one statement; results come back in binary form. A connection the server dropped (a
  // restart, a fail-over) is replaced and the statement tried once more on a new connection (the
  // idle ones went down with it and are closed too): every statement here gives the same outcome
  // when repeated, or kExists for a registration that the first try stored, which the service then
  // recognises as its own.
  Result<Reply> Run(const char* sql, const std::vector<Param>& params, const char* what) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& param : params) {
      values.push_back(param.null ? nullptr : param.value.data());
      lengths.push_back(int(param.value.size()));
      formats.push_back(param.binary ? 1 : 0);
    }
    std::string reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto connection = Acquire();
      if (!connection) return Fail(std::string(what) + ": " + connection.reason());
      PGconn* db = connection->get();
      Reply reply(PQexecParams(db, sql, int(params.size()), nullptr, values.data(), lengths.data(),
                               formats.data(), 1),
                  &PQclear);
      const ExecStatusType status = reply ? PQresultStatus(reply.get()) : PGRES_FATAL_ERROR;
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        Release(std::move(*connection));
        return reply;
      }
      reason = ErrorOf(db, reply.get());
      const bool dropped = PQstatus(db) == CONNECTION_BAD;
      Release(std::move(*connection));
      if (!dropped) break;
      CloseIdle();
    }
    return Fail(std::string(what) + ": " + reason);
  }

  // An idle connection, or a new one while fewer than the limit are open. Waits at most a few
  // seconds for one to come back.
  Result<Connection> Acquire() {
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return !idle_.empty() || open_ < limit_; })) {
      return Fail("no free database connection");
    }
    // An idle connection that the server has closed meanwhile (it says so before it goes) is
    // closed here instead of failing the statement.
    while (!idle_.empty()) {
      Connection connection(idle_.back(), &PQfinish);
      idle_.pop_back();
      if (StillOpen(connection.get())) return connection;
      --open_;
    }
    ++open_;
    lock.unlock();
    std::vector<const char*> keys, values;
    for (size_t i = 0; i < keys_.size(); ++i) {
      keys.push_back(keys_[i].c_str());
      values.push_back(values_[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    Connection connection(PQconnectdbParams(keys.data(), values.data(), 0), &PQfinish);
    if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
      const std::string reason = connection ? ErrorOf(connection.get(), nullptr) : "out of memory";
      lock.lock();
      --open_;
      available_.notify_one();
      return Fail("cannot connect to the database: " + reason);
    }
    // The server's notices ("relation already exists, skipping") are not worth a log line.
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    return connection;
  }

  // Whether an idle connection is still up, as far as can be told without a round trip: the
  // server's farewell (an error, then the end of the stream) is waiting to be read when it has
  // closed the connection.
  static bool StillOpen(PGconn* connection) {
    if (PQstatus(connection) != CONNECTION_OK) return false;
    pollfd waiting{PQsocket(connection), POLLIN, 0};
    if (waiting.fd < 0) return false;
    if (::poll(&waiting, 1, 0) == 0) return true;
    // Reading finds the end of the stream of a closed connection; what else an idle connection
    // may receive (a notification, a changed server setting) leaves it usable. A farewell whose
    // end has not arrived yet is caught by Run's second try.
    if (PQconsumeInput(connection) == 0 || PQstatus(connection) != CONNECTION_OK) return false;
    while (PGnotify* notice = PQnotifies(connection)) PQfreemem(notice);
    return true;
  }

  void CloseIdle() {
    std::lock_guard lock(mutex_);
    for (PGconn* connection : idle_) PQfinish(connection);
    open_ -= idle_.size();
    idle_.clear();
    available_.notify_all();
  }

  void Release(Connection connection) {
    std::lock_guard lock(mutex_);
    if (PQstatus(connection.get()) == CONNECTION_OK &&
        PQtransactionStatus(connection.get()) == PQTRANS_IDLE) {
      idle_.push_back(connection.release());
    } else {
      --open_;  // closed by the unique_ptr
    }
    available_.notify_one();
  }

  const std::vector<std::string> keys_, values_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<PGconn*> idle_;
  size_t open_ = 0;
};

Status CheckPasswordFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return Fail("cannot read the database password file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return Fail("the database password file " + path + " is not a plain file");
  if ((info.st_mode & 077) != 0) {
    return Fail("the database password file " + path + " can be read by others; make it 0600");
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<AccountStore>> OpenPostgresStore(const PostgresOptions& options) {
  char* problem = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(options.connection.c_str(), &problem);
  if (parsed == nullptr) {
    // libpq's message quotes the bad part, which may hold a password: say only that it is malformed.
    PQfreemem(problem);
    return Fail("the database setting is not a PostgreSQL connection string");
  }
  std::vector<std::string> keys, values;
  bool password = false, timeout = false;
  for (PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || option->val[0] == '\0') continue;
    const std::string keyword = option->keyword;
    if (keyword == "password") password = true;
    if (keyword == "passfile") continue;
    if (keyword == "connect_timeout") timeout = true;
    keys.push_back(keyword);
    values.push_back(option->val);
  }
  PQconninfoFree(parsed);
  if (password) {
    return Fail(
        "the database setting holds a password; put it in a 0600 password file (databasePasswordFile)");
  }
  if (!options.passwordFile.empty()) {
    if (const Status usable = CheckPasswordFile(options.passwordFile); !usable) return Fail(usable.reason());
    keys.push_back("passfile");
    values.push_back(options.passwordFile);
  }
  if (!timeout) {
    keys.push_back("connect_timeout");
    values.push_back("5");
  }
  keys.push_back("application_name");
  values.push_back("pelutiko-accountd");
  auto store = std::make_unique<PostgresStore>(std::move(keys), std::move(values),
                                               std::max<size_t>(1, options.connections));
  if (const Status migrated = store->Migrate(); !migrated) return Fail(migrated.reason());
  return std::unique_ptr<AccountStore>(std::move(store));
}

}  // namespace pelutiko
