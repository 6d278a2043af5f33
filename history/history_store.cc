/*
 * Keeps practice sessions and answers in one SQLite file and reads them back, for one user or for
 * everyone. Open checks the path, opens the database and has CreateOrCheckSchema build or verify
 * the tables before a store is handed out. AddAnswer writes between Begin and Commit; Transaction
 * groups several writes by setting inTransaction_, which turns the inner Begin and Commit into
 * no-ops. The SQLite callbacks read two shared deadlines, waitEnds_ and queryEnds_, so operations
 * restart them first rather than inherit expired ones.
 */
#include "history/history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/guarded_file.h"

namespace pelutiko {

namespace {

// Several statements in one string, so it has to run through sqlite3_exec; a prepare would compile
// only the first. closed_ms and session may be null, for a session still open and an answer
// without one.
constexpr char kCreateTables[] =
    "CREATE TABLE sessions ("
    " id INTEGER PRIMARY KEY,"
    " user TEXT NOT NULL,"
    " unit TEXT NOT NULL,"
    " opened_ms INTEGER NOT NULL,"
    " closed_ms INTEGER);"
    "CREATE TABLE answers ("
    " id INTEGER PRIMARY KEY,"
    " time_ms INTEGER NOT NULL,"
    " user TEXT NOT NULL,"
    " unit TEXT NOT NULL,"
    " phrase INTEGER NOT NULL,"
    " phrase_text TEXT NOT NULL,"
    " score INTEGER NOT NULL,"
    " word_marks TEXT NOT NULL,"
    " session INTEGER REFERENCES sessions(id));"
    "CREATE INDEX answers_by_user ON answers(user, time_ms);"
    "CREATE INDEX sessions_by_user ON sessions(user, opened_ms);";

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // Finalising a null statement does nothing, so a failed prepare needs no special case.
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_; }
  sqlite3_stmt* get() const { return stmt_; }
  // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT makes
  // SQLite copy the text, so the string need not outlive the call.
  void Bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
  void BindNull(int i) { sqlite3_bind_null(stmt_, i); }
  std::string Text(int column) const {
    // The text is fetched before its size, because fetching may convert the value and the size
    // must be that of the converted text. NULL becomes an empty string; use IsNull to tell them
    // apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Creates the file private to the user, or makes an existing one private. A file that cannot be
// opened for writing is left to SQLite, which then opens it read-only.
void MakePrivateFile(const std::string& path) {
  const int fd = OpenPrivateFile(path, O_RDWR);
  if (fd >= 0) ::close(fd);
}

bool IsDamage(int rc) {
  // The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX is 779, and 779 &
  // 0xff is 11, SQLITE_CORRUPT.
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace

// Takes ownership of db, which the destructor closes. Both handlers keep this pointer, so the
// store must stay at one address; Open creates it on the heap.
HistoryStore::HistoryStore(sqlite3* db, std::chrono::milliseconds lockWait) : db_(db), lockWait_(lockWait) {
  sqlite3_busy_handler(db_, &HistoryStore::OnBusy, this);
  // Sets both deadlines before the progress handler is installed, so the handler has a real one to
  // compare with.
  StartWaitClock();
  sqlite3_progress_handler(db_, 1000, &HistoryStore::OnProgress, this);
  // The file is the user's, but it may come from elsewhere (a copy sent for support, the tool's
  // argument): its schema runs no functions with side effects.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

HistoryStore::~HistoryStore() { sqlite3_close_v2(db_); }

// Retries a busy lock until the wait that started with the current operation runs out, so one
// operation never waits longer than lockWait in total, however many locks it needs.
int HistoryStore::OnBusy(void* self, int) {
  const auto* store = static_cast<HistoryStore*>(self);
  const auto now = std::chrono::steady_clock::now();
  // Zero makes SQLite give up and report SQLITE_BUSY; any other value asks it to try the lock
  // again.
  if (now >= store->waitEnds_) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(store->waitEnds_ - now);
  // Sleeps 2 ms at most, or just the rest when less is left, so the deadline is not overrun by a
  // whole step.
  std::this_thread::sleep_for(std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(2)));
  return 1;
}

// Interrupts the statement once the operation has run for kHistoryQueryLimit.
int HistoryStore::OnProgress(void* self) {
  return std::chrono::steady_clock::now() >= static_cast<HistoryStore*>(self)->queryEnds_ ? 1 : 0;
}

// Restarts the query limit as well, so time spent waiting for a lock counts against it unless
// StartQueryClock is called again once the lock is held.
void HistoryStore::StartWaitClock() const {
  waitEnds_ = std::chrono::steady_clock::now() + lockWait_;
  StartQueryClock();
}

void HistoryStore::StartQueryClock() const {
  queryEnds_ = std::chrono::steady_clock::now() + kHistoryQueryLimit;
}

// Call this before any other SQLite call on db_, since the message describes the latest one.
Status HistoryStore::Failed(const char* what) const {
  return Fail(std::string(what) + ": " + sqlite3_errmsg(db_));
}

Status HistoryStore::Execute(const char* sql) const {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Failed(sql);
  return {};
}

Result<std::unique_ptr<HistoryStore>> HistoryStore::Open(const std::string& path, HistoryAccess access,
                                                         std::chrono::milliseconds lockWait,
                                                         HistoryOpenProblem* problem) {
  HistoryOpenProblem found = HistoryOpenProblem::kUnavailable;
  // Early returns that name no other problem report this one.
  if (problem) *problem = found;
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists && access == HistoryAccess::kReadOnly) {
    if (problem) *problem = HistoryOpenProblem::kMissing;
    return Fail(path + ": no such history file");
  }
  // Reading a FIFO or a device would wait for good, or never end.
  if (exists && !S_ISREG(info.st_mode)) return Fail(path + ": not a regular file");
  if (access == HistoryAccess::kReadWrite) MakePrivateFile(path);

  const int flags =
      access == HistoryAccess::kReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  // stat above follows a symbolic link; SQLITE_OPEN_NOFOLLOW makes the open refuse one.
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, and its message has to be copied before the close
    // frees it.
    std::string reason = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return Fail(reason);
  }
  // From here the store owns db, so a return on a schema failure also closes it.
  std::unique_ptr<HistoryStore> store(new HistoryStore(db, lockWait));
  if (Status schema = store->CreateOrCheckSchema(access, found); !schema) {
    if (problem) *problem = found;
    return Fail(path + ": " + schema.reason());
  }
  if (problem) *problem = HistoryOpenProblem::kNone;
  return store;
}

// The stored version decides the path: a newer one is refused, an equal one is verified, and a
// lower one is accepted only for a file with nothing in it, which then gets the tables.
Status HistoryStore::CreateOrCheckSchema(HistoryAccess access, HistoryOpenProblem& problem) {
  StartWaitClock();
  problem = HistoryOpenProblem::kUnavailable;
  int version = -1;
  {
    // SQLite reads the file only when first needed, so a file that is no database shows up here
    // and not at the open.
    Statement read(db_, "PRAGMA user_version");
    const int rc = read.ok() ? sqlite3_step(read.get()) : sqlite3_errcode(db_);
    if (rc != SQLITE_ROW) {
      if (IsDamage(rc) || IsDamage(sqlite3_extended_errcode(db_))) problem = HistoryOpenProblem::kDamaged;
      return Failed("reading the schema version");
    }
    version = static_cast<int>(read.Int(0));
  }
  if (version > kHistorySchemaVersion) {
    problem = HistoryOpenProblem::kNewerSchema;
    return Fail("schema version " + std::to_string(version) + " is newer than this program's " +
                std::to_string(kHistorySchemaVersion));
  }
  if (version == kHistorySchemaVersion) {
    // quick_check looks at the structure of the file and would pass one without these tables, so
    // their presence is checked separately.
    Statement tables(
        db_, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('answers', 'sessions')");
    const int rc = tables.ok() ? sqlite3_step(tables.get()) : sqlite3_errcode(db_);
    if (rc != SQLITE_ROW) {
      if (IsDamage(rc) || IsDamage(sqlite3_extended_errcode(db_))) problem = HistoryOpenProblem::kDamaged;
      return Failed("reading the tables");
    }
    if (tables.Int(0) != 2) {
      problem = HistoryOpenProblem::kDamaged;
      return Fail("damaged: the answers and sessions tables are missing or are not tables");
    }
  }
  if (version == kHistorySchemaVersion) {
    Statement check(db_, "PRAGMA quick_check(1)");
    const int rc = check.ok() ? sqlite3_step(check.get()) : sqlite3_errcode(db_);
    if (rc != SQLITE_ROW || check.Text(0) != "ok") {
      // A lock held elsewhere is no sign of damage, so the problem stays kUnavailable.
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) problem = HistoryOpenProblem::kDamaged;
      return rc == SQLITE_ROW ? Fail("damaged: " + check.Text(0)) : Failed("checking the file");
    }
  } else {
    Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
    if (!tables.ok() || sqlite3_step(tables.get()) != SQLITE_ROW) return Failed("reading the tables");
    if (tables.Int(0) != 0) {
      problem = HistoryOpenProblem::kDamaged;
      return Fail("the file holds other tables and no history schema version");
    }
    // To a reader an empty database is the same as no history, and a read-only connection could
    // not create the tables.
    if (access == HistoryAccess::kReadOnly) {
      problem = HistoryOpenProblem::kMissing;
      return Fail("the file holds no history yet");
    }
    // The tables and the version number are committed together. Tables left behind without the
    // version would be refused at the next open as foreign.
    if (Status begin = Execute("BEGIN IMMEDIATE"); !begin) return begin;
    Status created = Execute(kCreateTables);
    if (created)
      created = Execute(("PRAGMA user_version = " + std::to_string(kHistorySchemaVersion)).c_str());
    if (created) created = Execute("COMMIT");
    if (!created) {
      (void)Execute("ROLLBACK");
      return created;
    }
  }
  // Both settings belong to the connection, so they are made at each writable open and not only
  // when the tables are created.
  if (access == HistoryAccess::kReadWrite) {
    // Every commit reaches the disk before it returns; erased rows are overwritten, not just unlinked.
    (void)Execute("PRAGMA synchronous = FULL");
    (void)Execute("PRAGMA secure_delete = ON");
  }
  return {};
}

// Does nothing inside Transaction, which has already begun. BEGIN IMMEDIATE takes the write lock
// at once, so the waiting happens here and not in the middle of the write.
Status HistoryStore::Begin() const {
  if (inTransaction_) return {};
  StartWaitClock();
  return Execute("BEGIN IMMEDIATE");
}

Status HistoryStore::Commit() const {
  if (inTransaction_) return {};
  // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail; the
  // rollback ends it.
  if (Status commit = Execute("COMMIT"); !commit) {
    (void)Execute("ROLLBACK");
    return commit;
  }
  return {};
}

Status HistoryStore::Transaction(const std::function<Status()>& body) {
  // A nested call joins the outer transaction. Its failure rolls back nothing by itself, so the
  // outer body must return it.
  if (inTransaction_) return body();
  if (Status begin = Begin(); !begin) return begin;
  inTransaction_ = true;
  Status done = body();
  // Has to be cleared before Commit, which would otherwise return at once and leave the
  // transaction open.
  inTransaction_ = false;
  if (!done) {
    (void)Execute("ROLLBACK");
    return done;
  }
  // The body may have used up the earlier wait, so the commit gets a fresh one.
  StartWaitClock();
  return Commit();
}

Status HistoryStore::AddAnswer(const AnswerRecord& answer) {
  if (Status begin = Begin(); !begin) return begin;
  // The lock is held now, so the time spent waiting for it does not shorten the insert's own
  // limit.
  StartQueryClock();
  Statement insert(
      db_,
      "INSERT INTO answers (time_ms, user, unit, phrase, phrase_text, score, word_marks, session)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // Starts as an error so that a failed prepare takes the same path as a failed step.
  int rc = SQLITE_ERROR;
  if (insert.ok()) {
    insert.Bind(1, answer.timeMs);
    insert.Bind(2, answer.user);
    insert.Bind(3, answer.unit);
    insert.Bind(4, int64_t{answer.phrase});
    insert.Bind(5, answer.phraseText);
    insert.Bind(6, int64_t{answer.score});
    insert.Bind(7, answer.wordMarks);
    if (answer.session) {
      insert.Bind(8, *answer.session);
    } else {
      insert.BindNull(8);
    }
    rc = sqlite3_step(insert.get());
  }
  if (rc != SQLITE_DONE) {
    // The message is taken first because the rollback would replace it. Inside Transaction the
    // rollback is left to the outer call.
    Status failed = Failed("adding an answer");
    if (!inTransaction_) (void)Execute("ROLLBACK");
    return failed;
  }
  return Commit();
}

// A single INSERT is its own transaction, so no Begin is needed. The id returned is what
// CloseSession and an answer's session field expect.
Result<int64_t> HistoryStore::OpenSession(const std::string& user, const std::string& unit,
                                          int64_t openedMs) {
  StartWaitClock();
  Statement insert(db_, "INSERT INTO sessions (user, unit, opened_ms) VALUES (?, ?, ?)");
  if (!insert.ok()) return Fail(Failed("opening a session").reason());
  insert.Bind(1, user);
  insert.Bind(2, unit);
  insert.Bind(3, openedMs);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) return Fail(Failed("opening a session").reason());
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
}

Status HistoryStore::CloseSession(int64_t id, int64_t closedMs) {
  // Inside a transaction the write lock is already held, so only the query limit restarts.
  if (!inTransaction_) StartWaitClock();
  StartQueryClock();
  // The NULL test keeps the first closing time. A second close or an unknown id changes no row and
  // still succeeds.
  Statement update(db_, "UPDATE sessions SET closed_ms = ? WHERE id = ? AND closed_ms IS NULL");
  if (!update.ok()) return Failed("closing a session");
  update.Bind(1, closedMs);
  update.Bind(2, id);
  if (sqlite3_step(update.get()) != SQLITE_DONE) return Failed("closing a session");
  return {};
}

// Begins its own transaction whatever inTransaction_ says, so it fails inside Transaction, as
// SQLite does not nest them. VACUUM cannot run in a transaction and so follows the commit; its
// result is ignored because the rows are already gone.
Status HistoryStore::EraseAll() {
  StartWaitClock();
  if (Status begin = Execute("BEGIN IMMEDIATE"); !begin) return begin;
  Status erased = Execute("DELETE FROM answers; DELETE FROM sessions;");
  if (erased) erased = Execute("COMMIT");
  if (!erased) {
    (void)Execute("ROLLBACK");
    return erased;
  }
  // The rows are gone and their bytes zeroed (secure_delete); VACUUM also returns the free pages.
  StartWaitClock();
  (void)Execute("VACUUM");
  return {};
}

Result<std::vector<AnswerRecord>> HistoryStore::Answers(const std::optional<std::string>& user) const {
  StartWaitClock();
  // ?1 is bound once and used twice: null makes the condition true for every row, a name keeps
  // that user's rows. The id gives answers with equal times a fixed order.
  Statement select(db_,
                   "SELECT time_ms, user, unit, phrase, phrase_text, score, word_marks, session FROM answers"
                   " WHERE ?1 IS NULL OR user = ?1 ORDER BY time_ms, id");
  if (!select.ok()) return Fail(Failed("reading answers").reason());
  if (user) {
    select.Bind(1, *user);
  } else {
    select.BindNull(1);
  }
  std::vector<AnswerRecord> answers;
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    AnswerRecord& a = answers.emplace_back();
    a.timeMs = select.Int(0);
    a.user = select.Text(1);
    a.unit = select.Text(2);
    a.phrase = static_cast<int32_t>(select.Int(3));
    a.phraseText = select.Text(4);
    a.score = static_cast<int32_t>(select.Int(5));
    a.wordMarks = select.Text(6);
    // An answer without a session keeps an empty optional instead of a misleading id 0.
    if (!select.IsNull(7)) a.session = select.Int(7);
  }
  // The loop stops at any code but SQLITE_ROW, so a lock or the time limit also ends it. Only
  // SQLITE_DONE means the list is complete; a partial one is dropped.
  if (rc != SQLITE_DONE) return Fail(Failed("reading answers").reason());
  return answers;
}

Result<std::vector<SessionRecord>> HistoryStore::Sessions(const std::optional<std::string>& user) const {
  StartWaitClock();
  // Filters as Answers does, with a null parameter selecting every user.
  Statement select(db_,
                   "SELECT id, user, unit, opened_ms, closed_ms FROM sessions"
                   " WHERE ?1 IS NULL OR user = ?1 ORDER BY opened_ms, id");
  if (!select.ok()) return Fail(Failed("reading sessions").reason());
  if (user) {
    select.Bind(1, *user);
  } else {
    select.BindNull(1);
  }
  std::vector<SessionRecord> sessions;
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    SessionRecord& s = sessions.emplace_back();
    s.id = select.Int(0);
    s.user = select.Text(1);
    s.unit = select.Text(2);
    s.openedMs = select.Int(3);
    // closedMs stays empty for a session that was never closed.
    if (!select.IsNull(4)) s.closedMs = select.Int(4);
  }
  if (rc != SQLITE_DONE) return Fail(Failed("reading sessions").reason());
  return sessions;
}

Result<std::vector<std::string>> HistoryStore::Users() const {
  StartWaitClock();
  // UNION drops duplicates, so a user with both answers and sessions appears once, and one who
  // opened a session without answering is still listed.
  Statement select(db_, "SELECT user FROM answers UNION SELECT user FROM sessions ORDER BY 1");
  if (!select.ok()) return Fail(Failed("reading users").reason());
  std::vector<std::string> users;
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) users.push_back(select.Text(0));
  if (rc != SQLITE_DONE) return Fail(Failed("reading users").reason());
  return users;
}

}  // namespace pelutiko
