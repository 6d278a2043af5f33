#pragma once
// The answer cycle of the running program: PortAudio devices, the process's speech engine, the
// ALSA mixers and the user's sound server.
#include <memory>

class QObject;

namespace pelutiko {

class AnswerCycle;
class MessageBoxes;
struct DialogState;

std::unique_ptr<AnswerCycle> MakeProgramAnswerCycle(DialogState& state, MessageBoxes& boxes, QObject* dialog);

}  // namespace pelutiko
