/*
 * Passes every reason the speech engine reports to the program's log as an unquoted warning in one
 * category.
 */
#include "movie/speech_log.h"

#include <string>

#include "speech/engine/speech_engine.h"

namespace pelutiko {

Q_LOGGING_CATEGORY(lcSpeech, "pelutiko.speech")

void RouteSpeechDiagnostics() {
  SpeechSetLogCallback(
      [](const std::string& reason) { qCWarning(lcSpeech).noquote() << QString::fromStdString(reason); });
}

}  // namespace pelutiko
