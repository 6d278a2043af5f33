#include "shell/subsystems.h"

#include "account/account_wiring.h"
#include "audio/program_answer_cycle.h"
#include "movie/account_commands.h"
#include "movie/answer_cycle.h"

namespace pelutiko {

std::unique_ptr<AccountCommands> MakeAccountCommands(ProgramParts parts) {
  return pelutiko::MakeCourseAccountCommands(parts);
}

std::unique_ptr<AnswerCycle> MakeAnswerCycle(ProgramParts parts) { return MakeProgramAnswerCycle(parts); }

}  // namespace pelutiko
