#pragma once
// The one place where the main dialog gets its account and audio sides. Each side replaces its
// factory's body in subsystems.cc (and links its library in shell/CMakeLists.txt); everything it
// needs from the program comes in ProgramParts and stays alive as long as the dialog.
#include <memory>

class QObject;

namespace pelutiko {

class AccountCommands;
class AnswerCycle;
class CourseSettings;
class DialogWindow;
class MessageBoxes;
class SettingsStore;
struct DialogState;

struct ProgramParts {
  DialogState& state;  // the dialog's members; state.movieView is the movie host
  SettingsStore& settings;
  MessageBoxes& boxes;
  const CourseSettings& course;  // Resource/course.ini
  DialogWindow& window;
  // The main dialog as an event receiver: the answer cycle posts its messages here, and the
  // dialog hands every user-defined event to AnswerCycle::HandleEvent.
  QObject* dialog = nullptr;
};

std::unique_ptr<AccountCommands> MakeAccountCommands(ProgramParts parts);
std::unique_ptr<AnswerCycle> MakeAnswerCycle(ProgramParts parts);

}  // namespace pelutiko
