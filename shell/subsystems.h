#pragma once
// The one place where the main dialog gets its account and audio sides. Each side replaces its
// factory's body in subsystems.cc (and links its library in shell/CMakeLists.txt); everything it
// needs from the program comes in ProgramParts (and the dialog's speech engine) and stays alive as
// long as the dialog.
#include <memory>

#include "movie/program_parts.h"

namespace pelutiko {

class AccountCommands;
class AnswerCycle;
class CourseNavigation;
class FamilyCommands;
class PracticeHistory;
class SpeechEngine;

std::unique_ptr<AccountCommands> MakeAccountCommands(ProgramParts parts);
// Scores each answer with `engine`.
std::unique_ptr<AnswerCycle> MakeAnswerCycle(ProgramParts parts, SpeechEngine& engine);
// The practice history of this computer user; made before the answer cycle, which records into it.
// It reads the texts of the phrases answered from `engine`'s loaded unit.
std::unique_ptr<PracticeHistory> MakePracticeHistory(const ProgramParts& parts, const SpeechEngine& engine);
// The units a parent makes (family/), kept in this computer user's data folder.
std::unique_ptr<FamilyCommands> MakeFamilyCommands(const ProgramParts& parts, CourseNavigation& navigation);

}  // namespace pelutiko
