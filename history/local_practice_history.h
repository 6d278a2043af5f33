#pragma once
// The practice history of the computer user who runs the program, in
// $XDG_DATA_HOME/pelutiko/history.sqlite (folder 0700, file 0600). Every call runs on the GUI
// thread. Nothing here stops practice: a file that cannot be opened or written is reported in the
// log (category pelutiko.history) and the answer is dropped from the history; a damaged file is
// set aside as history.sqlite.damaged and a new one started.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "history/history_store.h"
#include "movie/practice_history.h"

namespace pelutiko {

// How long a write may wait for another program holding the file, in total.
inline constexpr std::chrono::milliseconds kHistoryLockWait{50};

struct LocalHistoryParts {
  QString file;                                // the database file
  QString exportFolder;                        // where ExportCsv writes
  std::function<QString(int32_t)> phraseText;  // the loaded unit's phrase text by index
  std::function<int64_t()> nowMs;              // Unix time in milliseconds
};

// The standard places: the XDG data folder and the Documents folder of this computer user.
QString DefaultHistoryFile();
QString DefaultExportFolder();
int64_t SystemNowMs();

class LocalPracticeHistory : public PracticeHistory {
 public:
  explicit LocalPracticeHistory(LocalHistoryParts parts);
  ~LocalPracticeHistory() override;

  void AnswerScored(int32_t phraseIndex, int32_t score, const QString& wordMarks) override;
  void PracticeOpened(const QString& user, const QString& unit) override;
  void PracticeClosed() override;
  QString ProgressData(const QString& user) override;
  QString ExportCsv() override;
  bool EraseAll() override;

 private:
  // The open store, opening (or re-opening) it first; null when the file cannot be used now.
  HistoryStore* Store();

  LocalHistoryParts p_;
  std::unique_ptr<HistoryStore> store_;
  struct OpenPractice {
    std::string user;
    std::string unit;
    std::optional<int64_t> session;
  };
  std::optional<OpenPractice> practice_;
};

}  // namespace pelutiko
