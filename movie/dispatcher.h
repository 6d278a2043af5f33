#pragma once
// The movie's commands: fourteen names, tested in a fixed order, byte for byte.
#include <QString>

namespace pelutiko {

class AccountCommands;
class AnswerCycle;
class CourseNavigation;
class FamilyCommands;

class MovieDispatcher {
 public:
  MovieDispatcher(CourseNavigation& navigation, AccountCommands& account, AnswerCycle& answer)
      : navigation_(navigation), account_(account), answer_(answer) {}

  // Runs the branch of the first table row whose name equals `command` exactly; anything else is
  // ignored without a sign.
  void OnMovieCommand(const QString& command, const QString& argument);
  // The parent's own units' commands (names starting with "family"), beside all the others.
  void SetFamilyCommands(FamilyCommands* family) { family_ = family; }

 private:
  CourseNavigation& navigation_;
  AccountCommands& account_;
  AnswerCycle& answer_;
  FamilyCommands* family_ = nullptr;
};

}  // namespace pelutiko
