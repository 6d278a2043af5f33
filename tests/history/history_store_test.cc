/*
 * Tests the SQLite answer history on real files in temporary folders: what survives reopening, who
 * may read the file, which files are refused, and how locks, failed transactions, erasing and a
 * read-only folder are handled. The tests go through HistoryStore for normal use, and step around
 * it with a second SQLite connection, a chmod or a raw read of the bytes where they must disturb
 * the file or look at it independently. A store is closed by destroying it, so scopes and
 * temporaries decide when the file is free for the next step.
 */
#include "history/history_store.h"

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace pelutiko {

namespace {

using std::chrono::milliseconds;

// How long a store waits for a locked file. It is kept short because the lock test sits through
// the whole wait.
constexpr milliseconds kWait{50};

// Builds a record with unit "1", fixed word marks and no session. The phrase text follows from the
// number, so phrase 2 becomes "phrase 2". The values are given by position and depend on the field
// order of AnswerRecord.
AnswerRecord Answer(int64_t timeMs, const std::string& user, int32_t phrase, int32_t score) {
  return AnswerRecord{timeMs, user,      "1",         phrase, "phrase " + std::to_string(phrase),
                      score,  "a:1|b:0", std::nullopt};
}

// A failed open is recorded as a test failure with its reason and yields null; it does not end the
// calling test by itself.
std::unique_ptr<HistoryStore> OpenOrDie(const std::filesystem::path& file,
                                        HistoryAccess access = HistoryAccess::kReadWrite) {
  auto store = HistoryStore::Open(file.string(), access, kWait);
  EXPECT_TRUE(store.ok()) << store.reason();
  return store ? std::move(*store) : nullptr;
}

// Reads the file behind SQLite's back, so that content no query returns any more can still be
// found. A file that cannot be opened reads as an empty string.
std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HistoryStore, AnswersAndSessionsSurviveReopening) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  int64_t session = 0;
  {
    auto store = OpenOrDie(file);
    auto opened = store->OpenSession("tom", "03", 1000);
    ASSERT_TRUE(opened.ok());
    session = *opened;
    AnswerRecord a = Answer(2000, "tom", 2, 87);
    // The leading zero matters: a unit stored as a number would come back as "3".
    a.unit = "03";
    a.session = session;
    ASSERT_TRUE(store->AddAnswer(a).ok());
    ASSERT_TRUE(store->AddAnswer(Answer(3000, "ann", 0, 40)).ok());
    ASSERT_TRUE(store->CloseSession(session, 9000).ok());
    // A second close keeps the first end.
    ASSERT_TRUE(store->CloseSession(session, 99000).ok());
  }
  auto store = OpenOrDie(file);
  auto tom = store->Answers("tom");
  ASSERT_TRUE(tom.ok());
  ASSERT_EQ(tom->size(), 1u);
  EXPECT_EQ((*tom)[0].unit, "03");
  EXPECT_EQ((*tom)[0].phrase, 2);
  EXPECT_EQ((*tom)[0].score, 87);
  EXPECT_EQ((*tom)[0].wordMarks, "a:1|b:0");
  EXPECT_EQ((*tom)[0].session, session);
  // nullopt asks for the answers of every user, here one from tom and one from ann.
  EXPECT_EQ(store->Answers(std::nullopt)->size(), 2u);
  auto sessions = store->Sessions("tom");
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].closedMs, 9000);
  // ann comes first although tom was stored first, so the list is in name order and not in order
  // of arrival.
  EXPECT_EQ(*store->Users(), (std::vector<std::string>{"ann", "tom"}));
}

TEST(HistoryStore, NewFileIsPrivateAndVersioned) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  // The returned store is a temporary and is gone at the end of this statement, so the checks
  // below look at a closed file.
  ASSERT_TRUE(OpenOrDie(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving read and write for the
  // owner and nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), kHistorySchemaVersion);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(HistoryStore, ExistingFileIsMadePrivate) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  ASSERT_TRUE(OpenOrDie(file));
  // Loosens the mode by hand, so the next open has something to tighten.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(OpenOrDie(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Files the store must refuse, and how it tells the caller why.
TEST(HistoryStore, RefusedFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    HistoryAccess access;
    HistoryOpenProblem problem;
  } cases[] = {
      {"not a database", [](const auto& f) { std::ofstream(f) << std::string(4096, 'x'); },
       HistoryAccess::kReadWrite, HistoryOpenProblem::kDamaged},
      {"database cut short",
       [](const auto& f) {
         {
           auto store = HistoryStore::Open(f.string(), HistoryAccess::kReadWrite, kWait);
           (void)(*store)->Transaction([&]() -> Status {
             // Enough rows that half of the file still begins with a whole SQLite header; the
             // damage shows only beyond it. One transaction saves 300 separate commits.
             for (int i = 0; i < 300; ++i) (void)(*store)->AddAnswer(Answer(i, "tom", i, i % 100));
             return {};
           });
         }
         // The store above is already closed here, so nothing can write the missing half back.
         std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2);
       },
       HistoryAccess::kReadWrite, HistoryOpenProblem::kDamaged},
      {"someone else's database",
       [](const auto& f) {
         // A sound database with user_version still at 0, as in a brand-new file. It must be
         // refused because it already holds a foreign table, not taken over as an empty history.
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE photos(x)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       HistoryAccess::kReadWrite, HistoryOpenProblem::kDamaged},
      {"newer schema",
       [](const auto& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         // Version 2 has to stay above kHistorySchemaVersion, so raising that constant means
         // raising this number too. The file must be reported as newer and not as damaged,
         // although its answers table has just one column x.
         sqlite3_exec(db, "CREATE TABLE answers(x); PRAGMA user_version = 2", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       HistoryAccess::kReadWrite, HistoryOpenProblem::kNewerSchema},
      {"missing, read-only", [](const auto&) {}, HistoryAccess::kReadOnly, HistoryOpenProblem::kMissing},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto file = dir / "history.sqlite";
    c.make(file);
    // Starts at kNone, which no case expects, so an Open that fails without setting the problem is
    // caught.
    HistoryOpenProblem problem = HistoryOpenProblem::kNone;
    auto store = HistoryStore::Open(file.string(), c.access, kWait, &problem);
    EXPECT_FALSE(store.ok()) << c.name;
    EXPECT_FALSE(store.reason().empty()) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

// Another program holds the file: the write gives up after the wait instead of blocking, and the
// next write after the lock is gone succeeds.
TEST(HistoryStore, LockedFileFailsWithinTheWait) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  auto store = OpenOrDie(file);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until its first read or write,
  // and the store's write would go through.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->AddAnswer(Answer(1, "tom", 0, 50)).ok());
  // Far above the 50 ms limit: catches a wait that falls back to SQLite's default of seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(store->AddAnswer(Answer(2, "tom", 0, 60)).ok());
  // Only the second answer is there: the write that timed out was dropped, not held back and
  // stored later.
  EXPECT_EQ(store->Answers("tom")->size(), 1u);
}

// Texts from the movie and the course go in as values, never as SQL.
TEST(HistoryStore, TransactionKeepsAllOrNothing) {
  TempDir dir;
  auto store = OpenOrDie(dir / "history.sqlite");
  EXPECT_FALSE(store
                   ->Transaction([&]() -> Status {
                     (void)store->AddAnswer(Answer(1, "tom", 0, 1));
                     // The insert has already succeeded at this point, so the empty list below
                     // proves that a failing status rolls back work already done.
                     return Fail("stop");
                   })
                   .ok());
  EXPECT_TRUE(store->Answers(std::nullopt)->empty());
  EXPECT_TRUE(store
                  ->Transaction([&]() -> Status {
                    for (int i = 0; i < 3; ++i) {
                      // Passing the failure on makes the transaction undo the earlier inserts as
                      // well; swallowing it would commit a partial set.
                      if (Status added = store->AddAnswer(Answer(i, "tom", i, 1)); !added) return added;
                    }
                    return {};
                  })
                  .ok());
  EXPECT_EQ(store->Answers(std::nullopt)->size(), 3u);
}

TEST(HistoryStore, TextsAreStoredAsGiven) {
  TempDir dir;
  auto store = OpenOrDie(dir / "history.sqlite");
  // Pasted into SQL text, this name would close the string and drop the table. Bound as a value,
  // it is just an odd name.
  AnswerRecord a = Answer(1, "tom'); DROP TABLE answers; --", 0, 1);
  a.phraseText = "it's \"fine\"\n";
  a.unit = "' OR 1=1 --";
  ASSERT_TRUE(store->AddAnswer(a).ok());
  auto all = store->Answers(std::nullopt);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].user, a.user);
  EXPECT_EQ((*all)[0].unit, a.unit);
  EXPECT_EQ((*all)[0].phraseText, a.phraseText);
  // The stored name begins with "tom" but is a different user, so the match must be on the whole
  // name.
  EXPECT_TRUE(store->Answers("tom")->empty());
}

TEST(HistoryStore, EraseLeavesNoTraceInTheFile) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  auto store = OpenOrDie(file);
  AnswerRecord a = Answer(1, "tom", 0, 1);
  a.phraseText = "purple-elephant-marker";
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(store->AddAnswer(a).ok());
  ASSERT_TRUE(store->OpenSession("tom", "1", 5).ok());
  // Proves that the marker can be found in the raw file while the store is open. Without this, the
  // search after erasing could pass merely because the text had never been there.
  ASSERT_NE(FileBytes(file).find("purple-elephant-marker"), std::string::npos);

  // Deleting rows is not enough by itself: SQLite normally leaves their bytes in the freed space
  // until it is reused or the file is rebuilt.
  ASSERT_TRUE(store->EraseAll().ok());
  EXPECT_TRUE(store->Answers(std::nullopt)->empty());
  EXPECT_TRUE(store->Sessions(std::nullopt)->empty());
  EXPECT_EQ(FileBytes(file).find("purple-elephant-marker"), std::string::npos);
  // Still a working history.
  EXPECT_TRUE(store->AddAnswer(Answer(2, "ann", 1, 2)).ok());
}

// Runs `body` in a child process that sees `folder` read-only (a private mount namespace), so the
// test holds even when it runs as root. Returns the child's exit status, or -1 when the system
// allows no such namespace.
int InReadOnlyView(const std::filesystem::path& folder, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // The ids are read before unshare, because inside the new user namespace they are unmapped
    // until the two map files are written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // The new user namespace gives the child the right to mount without being root, and the new
    // mount namespace keeps those mounts out of the parent's view. Status 200 stands for a system
    // that does not allow this.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(200);
    auto write = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      // The flush forces the write out now, so a refusal by the kernel shows in the stream state
      // that is returned.
      return static_cast<bool>(out.flush());
    };
    // Must come before gid_map: the kernel lets an unprivileged process write that map only once
    // setgroups is denied.
    write("/proc/self/setgroups", "deny");
    // The line "0 1000 1" maps id 0 inside to id 1000 outside, for a range of one id.
    if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      _exit(200);
    // Two steps are needed because a first bind mount ignores the read-only flag; binding the
    // folder onto itself makes it a mount point that can then be remounted read-only.
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      _exit(200);
    // _exit skips the exit handlers and the buffered output inherited from the parent, so the
    // child does not repeat the test program's shutdown.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // 200 is reserved for a failed setup, so `body` must never return it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 200) return -1;
  return WEXITSTATUS(status);
}

TEST(HistoryStore, ReadOnlyFileIsReadButNotWritten) {
  TempDir dir;
  const auto file = dir / "history.sqlite";
  {
    auto store = OpenOrDie(file);
    ASSERT_TRUE(store->AddAnswer(Answer(1, "tom", 0, 70)).ok());
  }
  // A failed expectation in the child would not reach the parent's test result, so the body
  // answers with a number: 1 for a failed open, 2 for a write that went through, 3 for a wrong
  // read.
  const int result = InReadOnlyView(dir.path(), [&] {
    // Asks for read and write on purpose: the open must still succeed, and only the later write
    // may fail.
    auto store = HistoryStore::Open(file.string(), HistoryAccess::kReadWrite, kWait);
    if (!store) return 1;
    if ((*store)->AddAnswer(Answer(2, "tom", 0, 80)).ok()) return 2;
    auto answers = (*store)->Answers("tom");
    if (!answers || answers->size() != 1) return 3;
    return 0;
  });
  if (result == -1) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(result, 0);
}

}  // namespace

}  // namespace pelutiko
