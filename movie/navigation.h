#pragma once
// The course branches: switching movies, loading a unit into the speech engine and unloading it,
// the level and pause settings, web pages, minimising and ending the program. Navigation owns the
// course position and knows whether a unit is loaded.
#include <cstdint>
#include <optional>

#include <QString>

#include "movie/loaded_unit.h"

namespace pelutiko {

class AccountCommands;
class AnswerCycle;
class DialogWindow;
class MessageBoxes;
class MovieHost;
class PracticeHistory;
class SettingsStore;
class SpeechUnitLoader;

inline constexpr char kMessageDllError[] = "读取dll错误！";
inline constexpr char kMessageDataError[] = "读取数据错误！";
inline constexpr char kMessageEraseHistory[] = "确定要删除全部练习记录吗？";
inline constexpr float kPhoneThreshold = 0.6f;
inline constexpr float kWordThreshold = 0.5f;

// Stops any sound the program started (none here); kept as a named step so each branch shows
// where the original stops sound.
inline void StopSound() {}

// Course file paths: programFolder + "/Resource/" + name, the unit text used as it arrives.
QString ResourcePath(const QString& programFolder, const QString& fileName);

// Where the child is in the course.
struct CoursePosition {
  int32_t savedFrame = 0;  // frame of the main movie to return to
  QString currentLevel;
  bool engineLoaded = false;  // a unit's model and phrases are loaded in the speech engine
};

struct NavigationParts {
  QString programFolder;  // no trailing separator
  MovieHost& movie;
  SettingsStore& settings;
  MessageBoxes& boxes;
  SpeechUnitLoader& engine;
  AnswerCycle& answer;
  AccountCommands& account;
  DialogWindow& window;
  // keySeed from the course settings; absent makes "Practice" fail like an unreadable model.
  std::optional<int32_t> keySeed;
  // The practice history and its progress page; absent: practices are not recorded and the
  // progress commands do nothing.
  PracticeHistory* history = nullptr;
};

class CourseNavigation : public LoadedUnit {
 public:
  explicit CourseNavigation(NavigationParts parts) : p_(std::move(parts)) {}

  void WindowClose();
  void GetURL(const QString& url);
  void SystemSetup(const QString& argument);
  void Practice(const QString& unit);
  void ChangeLevel(const QString& level);
  void Unit(const QString& unit);
  void ReStart();
  void CloseAll();
  void WindowMin();
  // The progress page's commands (beside the fourteen): open the page for the child whose
  // account name is stored, export the history as CSV, erase it after a confirmation.
  void Progress();
  void ProgressExport();
  void ProgressErase();
  // Beyond those: the page shows another child who signed in on this computer ("progressUser",
  // argument: the child's account name); any other name is ignored.
  void ProgressUser(const QString& user);
  // A unit a parent made (family/): its lesson, and its practice through the same loading and
  // answer cycle as "Practice", recorded in the history as `historyUnit`. `folder` holds the
  // unit's unit.dll, unit.dat, lesson.html and practice.html.
  void FamilyLesson(const QString& folder);
  // Like "Unit" for any movie file: remember the frame, open `path` (the family page).
  void OpenMovie(const QString& path);
  void FamilyPractice(const QString& folder, const QString& historyUnit);

  const CoursePosition& position() const { return position_; }
  bool EngineLoaded() const override { return position_.engineLoaded; }

 private:
  QString ResourcePath(const QString& fileName) const;
  // "Practice" with the unit's files named: `unit` names it in the log, `historyUnit` in the history.
  void LoadPractice(const QString& unit, const QString& historyUnit, const QString& modelPath,
                    const QString& phrasePath, const QString& moviePath);
  QString HistoryUser() const;

  NavigationParts p_;
  CoursePosition position_;
  int exports_ = 0;       // numbers the "progressExport" reports, so two alike still differ
  QString progressUser_;  // whose progress the page shows
};

}  // namespace pelutiko
