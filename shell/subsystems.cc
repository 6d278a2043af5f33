#include "shell/subsystems.h"

#include "movie/account_commands.h"
#include "movie/answer_cycle.h"

std::unique_ptr<AccountCommands> MakeAccountCommands(ProgramParts) {
  return std::make_unique<NoAccountCommands>();
}

std::unique_ptr<AnswerCycle> MakeAnswerCycle(ProgramParts) {
  return std::make_unique<NoAnswerCycle>();
}
