/*
 * Runs LocalPracticeHistory against real files in a temporary folder and checks the results from
 * outside: through a second, read-only store, the progress JSON, the exported CSV, the files left
 * in the folder, or the log. Parts supplies the paths, the phrase texts and a Clock that the tests
 * move by hand, so stored durations are exact. PracticeOpened sets the user and unit, AnswerScored
 * adds to that open practice, and PracticeClosed or the destructor ends it. Some tests first
 * damage, block or lock the file, or kill the writing process, and then check what was kept,
 * dropped or set aside.
 */
#include "history/local_practice_history.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QtGlobal>
#include <chrono>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/temp_dir.h"

namespace pelutiko {

namespace {

// Keeps the pelutiko.history lines logged while it lives.
class LogCapture {
 public:
  // Empties the shared list first, because it outlives each capture and may hold lines from an
  // earlier test. While the handler is installed, messages of other categories are discarded, not
  // passed on to the previous handler.
  LogCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
      if (QByteArray(context.category) == "pelutiko.history") lines() << text;
    });
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  // Static because Qt takes the message handler as a plain function pointer, so the lambda cannot
  // capture this. Captures must not overlap: a second one would clear the lines of the first.
  static QStringList& lines() {
    static QStringList kept;
    return kept;
  }
  QString all() const { return lines().join(u'\n'); }

 private:
  QtMessageHandler previous_;
};

struct Clock {
  int64_t now = 1797336000000;  // 2026-12-15 12:00 UTC
  // The function keeps a pointer to this Clock and reads now at each call, so moving now takes
  // effect at once. The Clock must therefore outlive the history that uses it; the tests declare
  // it first.
  std::function<int64_t()> fn() {
    return [this] { return now; };
  }
};

// Creates nothing on disk, so a test can prepare the folders itself. The phrase function turns
// index 1 into "phrase 1", which is the text that later shows up in the stored answers and the
// CSV.
LocalHistoryParts Parts(const TempDir& dir, Clock& clock, const std::string& data = "data") {
  return LocalHistoryParts{QString::fromStdString((dir / data).string() + "/pelutiko/history.sqlite"),
                           QString::fromStdString((dir / "Documents").string()),
                           [](int32_t index) { return QStringLiteral("phrase %1").arg(index); }, clock.fn()};
}

// Reads through a separate connection, so a test sees what reached the file and not what the
// history object holds in memory. Passing nullopt returns the answers of all users. A failed open
// gives an empty list.
std::vector<AnswerRecord> StoredAnswers(const QString& file) {
  auto store =
      HistoryStore::Open(file.toStdString(), HistoryAccess::kReadOnly, std::chrono::milliseconds(50));
  if (!store) return {};
  return *(*store)->Answers(std::nullopt);
}

TEST(LocalPracticeHistory, RecordsAnswersOfAPracticeAcrossRestarts) {
  TempDir dir;
  Clock clock;
  const LocalHistoryParts parts = Parts(dir, clock);
  {
    LocalPracticeHistory history(parts);
    history.PracticeOpened("tom", "2");
    clock.now += 60000;
    history.AnswerScored(1, 87, "hello:1|you:0");
    history.AnswerScored(-1, 99, "");  // a microphone test: never recorded
    clock.now += 60000;
    history.PracticeClosed();
    history.AnswerScored(0, 50, "");  // no practice open
  }
  {
    LocalPracticeHistory history(parts);
    history.PracticeOpened("tom", "2");
    history.AnswerScored(2, 30, "");
  }  // the program ends with the practice open: the session is closed on the way out
  const auto answers = StoredAnswers(parts.file);
  // Four answers were scored, but the one with index -1 and the one after PracticeClosed leave no
  // record.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].user, "tom");
  EXPECT_EQ(answers[0].unit, "2");
  EXPECT_EQ(answers[0].phrase, 1);
  EXPECT_EQ(answers[0].phraseText, "phrase 1");
  EXPECT_EQ(answers[0].score, 87);
  EXPECT_EQ(answers[0].wordMarks, "hello:1|you:0");

  LocalPracticeHistory history(parts);
  const auto page = nlohmann::json::parse(history.ProgressData("tom").toStdString());
  EXPECT_EQ(page["available"], true);
  EXPECT_EQ(page["answers"], 2);
  EXPECT_EQ(page["sessions"], 2);
  // The first practice lasts two steps of 60000 ms, so 120 s. The second opens and ends without
  // the clock moving and adds 0 s, yet it still counts as a session.
  EXPECT_EQ(page["seconds"], 120);
  EXPECT_EQ(nlohmann::json::parse(history.ProgressData("ann").toStdString())["answers"], 0);

  // Folder and file are the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(parts.file).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "data" / "pelutiko").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Guards against a blank user name (the stored name could not be read) showing every child's
// answers merged: it sees only what was recorded without a name, and the export still has them all.
TEST(LocalPracticeHistory, ABlankUserIsNotEveryone) {
  TempDir dir;
  Clock clock;
  const LocalHistoryParts parts = Parts(dir, clock);
  LocalPracticeHistory history(parts);
  for (const char* user : {"tom", "ann", "tom", ""}) {
    // The practice before is not closed explicitly. Opening the next one must still give each its
    // own session, so tom, who comes first and third, ends up with 2.
    history.PracticeOpened(QString::fromUtf8(user), "1");
    history.AnswerScored(0, 80, "");
    clock.now += 60000;
  }
  history.PracticeClosed();
  const struct {
    const char* user;
    int answers;
    int sessions;
  } cases[] = {{"", 1, 1}, {"tom", 2, 2}, {"ann", 1, 1}, {"bob", 0, 0}};
  for (const auto& c : cases) {
    const auto page = nlohmann::json::parse(history.ProgressData(QString::fromUtf8(c.user)).toStdString());
    EXPECT_EQ(page["answers"], c.answers) << "user '" << c.user << "'";
    EXPECT_EQ(page["sessions"], c.sessions) << "user '" << c.user << "'";
  }
  EXPECT_EQ(StoredAnswers(parts.file).size(), 4u);
  QFile csv(history.ExportCsv());
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(csv.readAll().count("\r\n"), 5);  // the heading and four answers
}

// Each computer user has their own XDG data folder, so their own history.
TEST(LocalPracticeHistory, TwoComputerUsersNeverShareAHistory) {
  TempDir dir;
  Clock clock;
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  QString files[2];
  for (int user = 0; user < 2; ++user) {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / ("home" + std::to_string(user))).string()));
    // Asked for only after XDG_DATA_HOME is set, since the default path has to follow the
    // variable.
    files[user] = DefaultHistoryFile();
    LocalPracticeHistory history({files[user], QString(), nullptr, clock.fn()});
    history.PracticeOpened("tom", "1");
    history.AnswerScored(user, 10 + user, "");
  }
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would inherit the changed variable. A null value means it was unset before, which
  // differs from set but empty.
  if (saved.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", saved);
  }
  ASSERT_NE(files[0], files[1]);
  for (int user = 0; user < 2; ++user) {
    const auto answers = StoredAnswers(files[user]);
    ASSERT_EQ(answers.size(), 1u) << user;
    EXPECT_EQ(answers[0].score, 10 + user);
  }
}

TEST(LocalPracticeHistory, DamagedFileIsSetAsideAndANewOneStarted) {
  TempDir dir;
  Clock clock;
  const LocalHistoryParts parts = Parts(dir, clock);
  std::filesystem::create_directories(dir / "data" / "pelutiko");
  // The content must be wrong, not missing: SQLite takes an empty file for a new database, while
  // 5000 bytes without its header are rejected as not a database.
  std::ofstream(parts.file.toStdString()) << std::string(5000, '#');
  LogCapture log;
  LocalPracticeHistory history(parts);
  history.PracticeOpened("tom", "1");
  history.AnswerScored(0, 75, "");
  EXPECT_EQ(StoredAnswers(parts.file).size(), 1u);
  EXPECT_TRUE(QFile::exists(parts.file + QStringLiteral(".damaged")));
  EXPECT_TRUE(log.all().contains(QStringLiteral("damaged"))) << log.all().toStdString();
}

// Guards against "erase all" leaving earlier answers behind: the copies of damaged histories that
// were set aside (with their journals) go too, and nothing else in the folder.
TEST(LocalPracticeHistory, EraseRemovesTheSetAsideCopies) {
  TempDir dir;
  Clock clock;
  const LocalHistoryParts parts = Parts(dir, clock);
  const std::filesystem::path folder = dir / "data" / "pelutiko";
  std::filesystem::create_directories(folder);
  // The names that erase has to recognise: the plain suffix or one with a number, each with or
  // without "-journal". The names in others come close to this pattern but break it, by a word for
  // the number, another base name or a further extension.
  const std::vector<std::string> setAside = {"history.sqlite.damaged", "history.sqlite.damaged-journal",
                                             "history.sqlite.damaged.2", "history.sqlite.damaged.17-journal"};
  const std::vector<std::string> others = {"history.sqlite.damaged.old", "other.sqlite.damaged",
                                           "history.sqlite.damaged.2.txt", "notes"};
  for (const auto& name : setAside) std::ofstream(folder / name) << "answers of earlier days";
  for (const auto& name : others) std::ofstream(folder / name) << "not the history";
  // The file is damaged now too, and is set aside when erase opens it.
  std::ofstream(parts.file.toStdString()) << std::string(5000, '#');
  LocalPracticeHistory history(parts);
  EXPECT_TRUE(history.EraseAll());
  for (const auto& name : setAside) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  // With ".damaged" and ".damaged.2" taken, 3 is the next number for the copy set aside during
  // this very erase, and that copy must not survive it either.
  EXPECT_FALSE(std::filesystem::exists(folder / "history.sqlite.damaged.3"));
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(parts.file.toStdString()));
}

// Practice goes on whatever the file does: each case scores an answer and must come back with
// the failure in the log.
TEST(LocalPracticeHistory, UnusableFilesOnlyDropTheAnswer) {
  struct Case {
    const char* name;
    std::function<void(const LocalHistoryParts&)> spoil;
  } cases[] = {
      {"folder is a file",
       [](const LocalHistoryParts& p) {
         // Creates the folders only down to the grandparent, then puts a plain file where the
         // history's own folder would have to be made.
         std::filesystem::create_directories(
             std::filesystem::path(p.file.toStdString()).parent_path().parent_path());
         std::ofstream(std::filesystem::path(p.file.toStdString()).parent_path()) << "x";
       }},
      {"file is a folder",
       [](const LocalHistoryParts& p) { std::filesystem::create_directories(p.file.toStdString()); }},
      {"newer program's file",
       [](const LocalHistoryParts& p) {
         std::filesystem::create_directories(std::filesystem::path(p.file.toStdString()).parent_path());
         sqlite3* db = nullptr;
         sqlite3_open(p.file.toUtf8().constData(), &db);
         sqlite3_exec(db, "CREATE TABLE answers(x); PRAGMA user_version = 9", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Clock clock;
    const LocalHistoryParts parts = Parts(dir, clock);
    c.spoil(parts);
    LogCapture log;
    LocalPracticeHistory history(parts);
    history.PracticeOpened("tom", "1");
    history.AnswerScored(0, 75, "");
    EXPECT_TRUE(log.all().contains(QStringLiteral("dropped"))) << c.name << ": " << log.all().toStdString();
    // Asking for progress must still return valid JSON, marked as not available and with zero
    // answers.
    const auto page = nlohmann::json::parse(history.ProgressData("tom").toStdString());
    EXPECT_EQ(page["available"], false) << c.name;
    EXPECT_EQ(page["answers"], 0) << c.name;
  }
}

TEST(LocalPracticeHistory, LockedFileDropsTheAnswerWithinTheWait) {
  TempDir dir;
  Clock clock;
  const LocalHistoryParts parts = Parts(dir, clock);
  LocalPracticeHistory history(parts);
  // Opened before the lock is taken, so that the answer is the call that meets it.
  history.PracticeOpened("tom", "1");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(parts.file.toUtf8().constData(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  history.AnswerScored(0, 75, "");
  // The lock is released only further down, so the call can return in time only by giving up on
  // its own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(log.all().contains(QStringLiteral("dropped"))) << log.all().toStdString();
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  history.AnswerScored(1, 80, "");
  const auto answers = StoredAnswers(parts.file);
  // The same object records again once the lock is gone. Finding phrase 1 alone shows that the
  // dropped answer, phrase 0, was not written later.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].phrase, 1);
}

// An answer counts as kept when AnswerScored returns. A child process records answers and says
// so after each one; it is killed without warning, and every answer it acknowledged is in the file.
TEST(LocalPracticeHistory, KillRightAfterAnAnswerLosesNothingAcknowledged) {
  TempDir dir;
  Clock clock;
  const LocalHistoryParts parts = Parts(dir, clock);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // Created after the fork, in the child alone, because an SQLite connection must not be carried
    // across a fork.
    LocalPracticeHistory history(parts);
    history.PracticeOpened("tom", "1");
    for (int32_t i = 0;; ++i) {
      // The remainder keeps the score within 0 to 100 however long the loop runs; answer 101
      // scores 0 again. The index is sent only after this call returns, and that makes it an
      // acknowledgement.
      history.AnswerScored(i, i % 101, "a:1");
      if (write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(1);
    }
  }
  // The parent must give up its write end, or the reads after the kill would never reach end of
  // file and the test would hang.
  close(pipeFds[1]);
  int32_t acknowledged = -1;
  for (int32_t i; acknowledged < 40 && read(pipeFds[0], &i, sizeof i) == sizeof i;) acknowledged = i;
  kill(child, SIGKILL);
  // Answers acknowledged between the last read and the kill count too.
  for (int32_t i; read(pipeFds[0], &i, sizeof i) == sizeof i;) acknowledged = i;
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto answers = StoredAnswers(parts.file);
  // Indexes start at 0, so a last acknowledged index of 40 means at least 41 answers. There may be
  // one more, stored just before the kill but not yet reported.
  ASSERT_GE(static_cast<int32_t>(answers.size()), acknowledged + 1);
  for (int32_t i = 0; i <= acknowledged; ++i) EXPECT_EQ(answers[static_cast<size_t>(i)].phrase, i);
  // The file is sound after the kill: the program goes on writing to it.
  LocalPracticeHistory history(parts);
  history.PracticeOpened("tom", "1");
  history.AnswerScored(500, 1, "");
  EXPECT_EQ(StoredAnswers(parts.file).back().phrase, 500);
}

TEST(LocalPracticeHistory, ExportWritesAPrivateCsvInDocuments) {
  TempDir dir;
  Clock clock;
  const LocalHistoryParts parts = Parts(dir, clock);
  LocalPracticeHistory history(parts);
  // Spreadsheets treat a cell that starts with "=" as a formula. The CSV is expected to hold the
  // name as '=tom, with an apostrophe in front.
  history.PracticeOpened("=tom", "1");
  history.AnswerScored(0, 90, "cat:1");
  const QString first = history.ExportCsv();
  const QString second = history.ExportCsv();
  ASSERT_FALSE(first.isEmpty());
  EXPECT_NE(first, second);  // never overwrites an earlier export
  EXPECT_TRUE(first.startsWith(parts.exportFolder + QStringLiteral("/pelutiko-history-")));
  QFile file(first);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray csv = file.readAll();
  EXPECT_TRUE(csv.contains("\"'=tom\",\"1\",0,\"phrase 0\",90,\"cat:1\"")) << csv.toStdString();
  EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());

  EXPECT_TRUE(history.EraseAll());
  EXPECT_TRUE(StoredAnswers(parts.file).empty());
}

}  // namespace

}  // namespace pelutiko
