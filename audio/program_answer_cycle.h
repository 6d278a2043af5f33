#pragma once
// The answer cycle of the running program: PortAudio devices, the program's speech engine, the
// ALSA mixers and the user's sound server.
#include <memory>

namespace pelutiko {

class AnswerCycle;
class SpeechEngine;
struct ProgramParts;

// Scores with `engine` on the engine worker; the engine must outlive the cycle.
std::unique_ptr<AnswerCycle> MakeProgramAnswerCycle(const ProgramParts& parts, SpeechEngine& engine);

}  // namespace pelutiko
