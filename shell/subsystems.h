#pragma once
// The one place where the main dialog gets its account and audio sides. Each side replaces its
// factory's body in subsystems.cc (and links its library in shell/CMakeLists.txt); everything it
// needs from the program comes in ProgramParts and stays alive as long as the dialog.
#include <memory>

#include "movie/program_parts.h"

namespace pelutiko {

class AccountCommands;
class AnswerCycle;
class CourseNavigation;
class FamilyCommands;
class PracticeHistory;

std::unique_ptr<AccountCommands> MakeAccountCommands(ProgramParts parts);
std::unique_ptr<AnswerCycle> MakeAnswerCycle(ProgramParts parts);
// The practice history of this computer user; made before the answer cycle, which records into it.
std::unique_ptr<PracticeHistory> MakePracticeHistory(const ProgramParts& parts);
// The units a parent makes (family/), kept in this computer user's data folder.
std::unique_ptr<FamilyCommands> MakeFamilyCommands(const ProgramParts& parts, CourseNavigation& navigation);

}  // namespace pelutiko
