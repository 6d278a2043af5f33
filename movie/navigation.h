#pragma once
// The course branches: switching movies, loading a unit into the speech engine and unloading it,
// the level and pause settings, web pages, minimising and ending the program.
#include <cstdint>
#include <optional>

#include <QString>

#include "movie/dialog_state.h"

namespace pelutiko {

class AccountCommands;
class AnswerCycle;
class DialogWindow;
class MessageBoxes;
class SettingsStore;
class SpeechUnitLoader;

inline constexpr char kMessageDllError[] = "读取dll错误！";
inline constexpr char kMessageDataError[] = "读取数据错误！";
inline constexpr float kPhoneThreshold = 0.6f;
inline constexpr float kWordThreshold = 0.5f;

// Stops any sound the program started (none here); kept as a named step so each branch shows
// where the original stops sound.
inline void StopSound() {}

// Course file paths: programFolder + "/Resource/" + name, the unit text used as it arrives.
QString ResourcePath(const DialogState& state, const QString& fileName);

struct NavigationParts {
  DialogState& state;
  SettingsStore& settings;
  MessageBoxes& boxes;
  SpeechUnitLoader& engine;
  AnswerCycle& answer;
  AccountCommands& account;
  DialogWindow& window;
  // keySeed from the course settings; absent makes "Practice" fail like an unreadable model.
  std::optional<int32_t> keySeed;
};

class CourseNavigation {
 public:
  explicit CourseNavigation(NavigationParts parts) : p_(parts) {}

  void WindowClose();
  void GetURL(const QString& url);
  void SystemSetup(const QString& argument);
  void Practice(const QString& unit);
  void ChangeLevel(const QString& level);
  void Unit(const QString& unit);
  void ReStart();
  void CloseAll();
  void WindowMin();

 private:
  NavigationParts p_;
};

}  // namespace pelutiko
