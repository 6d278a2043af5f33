/*
 * Installs a callback that turns an engine's refusal reasons into unquoted warnings, and that
 * captures nothing which could expire.
 */
#include "shell/speech_log.h"

#include <string>

#include "speech/engine/speech_engine.h"

namespace pelutiko {

Q_LOGGING_CATEGORY(lcSpeech, "pelutiko.speech")

void RouteSpeechDiagnostics(SpeechEngine& engine) {
  engine.SetLogCallback(
      [](const std::string& reason) { qCWarning(lcSpeech).noquote() << QString::fromStdString(reason); });
}

}  // namespace pelutiko
