/*
 * Records scored answers and practices in the SQLite store and reads them back as summary JSON or
 * a CSV file. A practice runs from PracticeOpened to PracticeClosed; in between, practice_ holds
 * the user, unit and session number that AnswerScored copies into its rows. Database work goes
 * through Store(), which opens the file on first need and keeps it in store_. Failures are logged
 * and show only as an empty path, false or "available": false.
 */
#include "history/local_practice_history.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include "common/guarded_file.h"
#include "history/history_csv.h"
#include "history/history_log.h"
#include "history/progress_summary.h"
#include "history/summary_report.h"

namespace pelutiko {

namespace {

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string Utf8(const QString& text) { return text.toStdString(); }

// Moves a damaged file (and a journal that belongs to it) out of the way, keeping it for support.
void SetAside(const QString& file) {
  // QFile::rename does not overwrite, so a free name is needed: the first copy is ".damaged", the
  // next ".damaged.2", then ".damaged.3". RemoveSetAside recognises exactly these names, so a
  // change here must be made there too.
  QString target = file + QStringLiteral(".damaged");
  for (int n = 2; QFileInfo::exists(target); ++n) target = file + QStringLiteral(".damaged.%1").arg(n);
  if (!QFile::rename(file, target)) {
    qCWarning(lcHistory).noquote() << "cannot move the damaged history" << file << "aside";
    return;
  }
  // SQLite finds a rollback journal by the database's name plus "-journal". Moving it along keeps
  // the pair together; left behind, it would lie where SQLite looks for the journal of the new
  // database.
  const QString journal = file + QStringLiteral("-journal");
  if (QFileInfo::exists(journal)) QFile::rename(journal, target + QStringLiteral("-journal"));
  qCWarning(lcHistory).noquote() << "the history" << file << "was damaged; kept as" << target
                                 << "and a new history started";
}

// Removes the copies of `file` that SetAside kept (".damaged", ".damaged.N" and their journals).
// False if one of them stays.
bool RemoveSetAside(const QString& file) {
  const QFileInfo info(file);
  const QString prefix = info.fileName() + QStringLiteral(".damaged");
  // Matched against what follows ".damaged": nothing, ".2", "-journal" and ".2-journal" are
  // accepted, while a name such as "history.sqlite.damaged.old" is left alone.
  static const QRegularExpression kSetAside(QStringLiteral("^(\\.[0-9]+)?(-journal)?$"));
  bool removed = true;
  const QDir folder = info.absoluteDir();
  for (const QString& name :
       folder.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (!name.startsWith(prefix) || !kSetAside.match(name.mid(prefix.size())).hasMatch()) continue;
    if (QFile::remove(folder.filePath(name))) {
      qCInfo(lcHistory).noquote() << "the set-aside history" << folder.filePath(name) << "erased";
    } else {
      qCWarning(lcHistory).noquote() << "cannot erase the set-aside history" << folder.filePath(name);
      // The loop goes on after a failure, so one file that stays does not keep the others from
      // being erased.
      removed = false;
    }
  }
  return removed;
}

}  // namespace

QString DefaultHistoryFile() {
  // GenericDataLocation adds no application name, so the path does not depend on which program
  // asks for it.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/pelutiko/history.sqlite");
}

QString DefaultExportFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

int64_t SystemNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

LocalPracticeHistory::LocalPracticeHistory(LocalHistoryParts parts) : p_(std::move(parts)) {
  // An empty std::function throws when called, so the clock gets a default here. phraseText has
  // none and is tested where it is used.
  if (!p_.nowMs) p_.nowMs = SystemNowMs;
}

// Ends a practice still open at shutdown. This runs before the members are destroyed, so store_
// and the clock are still usable.
LocalPracticeHistory::~LocalPracticeHistory() { PracticeClosed(); }

HistoryStore* LocalPracticeHistory::Store() {
  // Only success is remembered. After a failed open the next call tries again, so recording
  // resumes once the file can be used.
  if (store_) return store_.get();
  const QFileInfo info(p_.file);
  const QString folder = info.absolutePath();
  if (!QFileInfo::exists(folder)) {
    if (const Status made = MakePrivateFolder(QFile::encodeName(folder).toStdString()); !made) {
      qCWarning(lcHistory).noquote() << "cannot create the history folder" << folder << ":"
                                     << QString::fromStdString(made.reason());
      return nullptr;
    }
  }
  // The second attempt exists only for a damaged file: SetAside moves it away and Open then
  // creates a new one. If the move failed, the second attempt meets the same file and gives up. A
  // busy, missing or newer-schema file ends the loop at once and is never moved.
  for (int attempt = 0; attempt < 2; ++attempt) {
    HistoryOpenProblem problem = HistoryOpenProblem::kNone;
    auto opened = HistoryStore::Open(Utf8(p_.file), HistoryAccess::kReadWrite, kHistoryLockWait, &problem);
    if (opened) {
      store_ = std::move(*opened);
      return store_.get();
    }
    qCWarning(lcHistory).noquote() << "the history cannot be opened:"
                                   << QString::fromStdString(opened.reason());
    if (problem != HistoryOpenProblem::kDamaged || attempt > 0) break;
    SetAside(p_.file);
  }
  return nullptr;
}

void LocalPracticeHistory::PracticeOpened(const QString& user, const QString& unit) {
  // A practice that was not closed ends here, before practice_ is overwritten and its session
  // number lost.
  PracticeClosed();
  // Set before the store is tried: if no session row can be written, answers are still recorded
  // under this user and unit, just without a session.
  practice_ = OpenPractice{Utf8(user), Utf8(unit), std::nullopt};
  HistoryStore* store = Store();
  if (!store) return;
  auto session = store->OpenSession(practice_->user, practice_->unit, p_.nowMs());
  if (session) {
    practice_->session = *session;
  } else {
    qCWarning(lcHistory).noquote() << "the practice of unit" << unit
                                   << "is not recorded:" << QString::fromStdString(session.reason());
  }
}

void LocalPracticeHistory::PracticeClosed() {
  if (!practice_) return;
  const std::optional<int64_t> session = practice_->session;
  // Cleared before the write, so a second call, such as the destructor's, does nothing, and a
  // failed close is not repeated.
  practice_.reset();
  if (!session) return;
  HistoryStore* store = Store();
  if (!store) return;
  if (Status closed = store->CloseSession(*session, p_.nowMs()); !closed) {
    qCWarning(lcHistory).noquote() << "the end of a practice is not recorded:"
                                   << QString::fromStdString(closed.reason());
  }
}

void LocalPracticeHistory::AnswerScored(int32_t phraseIndex, int32_t score, const QString& wordMarks) {
  if (phraseIndex < 0) return;
  if (!practice_) {
    qCInfo(lcHistory) << "an answer scored outside a practice is not recorded";
    return;
  }
  // Started before Store(), so the time logged for a failed write includes opening the file and
  // waiting for its lock.
  QElapsedTimer timer;
  timer.start();
  AnswerRecord answer;
  answer.timeMs = p_.nowMs();
  answer.user = practice_->user;
  answer.unit = practice_->unit;
  answer.phrase = phraseIndex;
  if (p_.phraseText) answer.phraseText = Utf8(p_.phraseText(phraseIndex));
  answer.score = score;
  answer.wordMarks = Utf8(wordMarks);
  answer.session = practice_->session;
  HistoryStore* store = Store();
  if (!store) {
    qCWarning(lcHistory) << "answer to phrase" << phraseIndex << "dropped from the history";
    return;
  }
  if (Status added = store->AddAnswer(answer); !added) {
    qCWarning(lcHistory).noquote() << "answer to phrase" << phraseIndex << "dropped from the history after"
                                   << timer.elapsed() << "ms:" << QString::fromStdString(added.reason());
  }
}

QString LocalPracticeHistory::ProgressData(const QString& user) {
  std::vector<AnswerRecord> answers;
  std::vector<SessionRecord> sessions;
  bool available = false;
  if (HistoryStore* store = Store()) {
    auto a = store->Answers(Utf8(user));
    auto s = store->Sessions(Utf8(user));
    // Both reads must succeed. With only one, the summary would show answers without practice time
    // or the reverse, so it is built from empty lists instead and marked unavailable.
    if (a && s) {
      answers = std::move(*a);
      sessions = std::move(*s);
      available = true;
    } else {
      qCWarning(lcHistory).noquote() << "the history cannot be read:"
                                     << QString::fromStdString(a ? s.reason() : a.reason());
    }
  }
  nlohmann::json json = SummaryJson(Summarize(Utf8(user), answers, sessions, p_.nowMs()));
  json["available"] = available;
  // Stored texts may hold bytes that are not UTF-8. The "replace" handler writes a replacement
  // character for them, where the default one would throw.
  return QString::fromStdString(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString LocalPracticeHistory::ExportCsv() {
  HistoryStore* store = Store();
  if (!store) return QString();
  // nullopt selects the rows of every user, so the export is not limited to the one practising.
  auto answers = store->Answers(std::nullopt);
  if (!answers) {
    qCWarning(lcHistory).noquote() << "the history cannot be exported:"
                                   << QString::fromStdString(answers.reason());
    return QString();
  }
  if (!QDir().mkpath(p_.exportFolder)) {
    qCWarning(lcHistory).noquote() << "cannot create the export folder" << p_.exportFolder;
    return QString();
  }
  const QString stem = p_.exportFolder + QStringLiteral("/pelutiko-history-") +
                       QDateTime::fromMSecsSinceEpoch(p_.nowMs()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString path = stem + QStringLiteral(".csv");
  // Two exports within one second get the same stem; the later one becomes "-2.csv" and the
  // earlier file is kept.
  for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.csv").arg(n);
  const std::string csv = HistoryCsv(*answers);
  QSaveFile file(path);
  // The order matters: permissions are narrowed before the first byte is written, and QSaveFile
  // puts the file under its final name only in commit(). A failure at any step leaves no partial
  // export at `path`.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kPrivateFile) ||
      file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
      !file.commit()) {
    qCWarning(lcHistory).noquote() << "the history cannot be exported to" << path << ":"
                                   << file.errorString();
    return QString();
  }
  qCInfo(lcHistory).noquote() << "history exported:" << answers->size() << "answers to" << path;
  return path;
}

bool LocalPracticeHistory::EraseAll() {
  HistoryStore* store = Store();  // which may set a damaged file aside first
  // Copies of a damaged history hold earlier answers too: they go whatever happens to the file.
  const bool setAsideRemoved = RemoveSetAside(p_.file);
  if (!store) return false;
  if (Status erased = store->EraseAll(); !erased) {
    qCWarning(lcHistory).noquote() << "the history cannot be erased:"
                                   << QString::fromStdString(erased.reason());
    return false;
  }
  // The current history is already empty here, but false is still returned, because older answers
  // remain in a set-aside copy.
  if (!setAsideRemoved) return false;
  qCInfo(lcHistory) << "history erased";
  return true;
}

}  // namespace pelutiko
