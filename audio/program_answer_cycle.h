#pragma once
// The answer cycle of the running program: PortAudio devices, the process's speech engine, the
// ALSA mixers and the user's sound server.
#include <memory>

namespace pelutiko {

class AnswerCycle;
struct ProgramParts;

std::unique_ptr<AnswerCycle> MakeProgramAnswerCycle(const ProgramParts& parts);

}  // namespace pelutiko
