#pragma once
// The practice history file: one SQLite database per computer user, private to that user (0600).
// Every write is one transaction, committed before the call returns, so an answer that was
// acknowledged survives a crash. A write that cannot get the lock within the store's wait limit
// fails instead of waiting longer. Qt-free, so the course tool reads the same file.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace pelutiko {

// Version of the tables below, kept in the file's user_version.
inline constexpr int kHistorySchemaVersion = 1;

// The longest one operation on the file may run: a file made to make queries endless (or a
// damaged one) fails the operation instead of holding the program or the tool.
inline constexpr std::chrono::milliseconds kHistoryQueryLimit{10000};

struct AnswerRecord {
  int64_t timeMs = 0;  // Unix time, milliseconds
  std::string user;    // the signed-in account name
  std::string unit;    // the unit text as the movie sent it
  int32_t phrase = 0;  // phrase index in the unit
  std::string phraseText;
  int32_t score = 0;      // as the movie received it
  std::string wordMarks;  // "word:1|word:0", as the movie variable "wordMarks"
  std::optional<int64_t> session;
};

struct SessionRecord {
  int64_t id = 0;
  std::string user;
  std::string unit;
  int64_t openedMs = 0;
  std::optional<int64_t> closedMs;  // absent: the program ended without closing the practice
};

enum class HistoryAccess { kReadWrite, kReadOnly };

// Why Open refused a file, for callers that treat a damaged file differently from a busy one.
enum class HistoryOpenProblem { kNone, kMissing, kDamaged, kNewerSchema, kUnavailable };

class HistoryStore {
 public:
  // Opens the file, creating it (0600) and its tables for kReadWrite when it is missing. A file
  // that is not a history database (its tables replaced by views included), one written by a
  // newer schema, or anything but a regular file (a FIFO, a device) is refused.
  static Result<std::unique_ptr<HistoryStore>> Open(const std::string& path, HistoryAccess access,
                                                    std::chrono::milliseconds lockWait,
                                                    HistoryOpenProblem* problem = nullptr);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  Status AddAnswer(const AnswerRecord& answer);
  // Runs `body` (calls of this store) as one transaction: all of it is kept, or none. For
  // writing many rows at once, as an import or a test fixture does.
  Status Transaction(const std::function<Status()>& body);
  Result<int64_t> OpenSession(const std::string& user, const std::string& unit, int64_t openedMs);
  Status CloseSession(int64_t id, int64_t closedMs);
  // Deletes every answer and session and rewrites the file so the deleted rows are gone from it.
  Status EraseAll();

  // Oldest first: those of `user`, or of every user for nullopt. An empty user name selects only
  // the rows stored without one.
  Result<std::vector<AnswerRecord>> Answers(const std::optional<std::string>& user) const;
  Result<std::vector<SessionRecord>> Sessions(const std::optional<std::string>& user) const;
  // Users with any answer or session, sorted.
  Result<std::vector<std::string>> Users() const;

 private:
  HistoryStore(sqlite3* db, std::chrono::milliseconds lockWait);
  static int OnBusy(void* self, int attempts);
  static int OnProgress(void* self);
  void StartWaitClock() const;  // for the lock and the query
  void StartQueryClock() const;
  Status Execute(const char* sql) const;
  Status CreateOrCheckSchema(HistoryAccess access, HistoryOpenProblem& problem);
  Status Failed(const char* what) const;

  Status Begin() const;
  Status Commit() const;

  sqlite3* db_;
  bool inTransaction_ = false;
  std::chrono::milliseconds lockWait_;
  mutable std::chrono::steady_clock::time_point waitEnds_;
  mutable std::chrono::steady_clock::time_point queryEnds_;
};

}  // namespace pelutiko
