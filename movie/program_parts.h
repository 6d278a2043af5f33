#pragma once
// What the account and audio sides get from the program when the main dialog makes them
// (shell/subsystems.h). Everything referenced stays alive as long as the dialog.
#include <QString>

class QObject;

namespace pelutiko {

class AnswerRecorder;
class CourseSettings;
class DialogWindow;
class LoadedUnit;
class MessageBoxes;
class MovieHost;
class SettingsStore;

struct ProgramParts {
  QString programFolder;  // base of every course file path; no trailing separator
  MovieHost& movie;
  SettingsStore& settings;
  MessageBoxes& boxes;
  const CourseSettings& course;  // Resource/course.ini
  DialogWindow& window;
  const LoadedUnit& unit;  // whether a unit is loaded in the speech engine
  // The main dialog as an event receiver: the answer cycle posts its messages here, and the
  // dialog hands every user-defined event to AnswerCycle::HandleEvent.
  QObject* dialog = nullptr;
  // Where the answer cycle hands each scored answer before the movie gets its score; may be null.
  AnswerRecorder* recorder = nullptr;
};

}  // namespace pelutiko
