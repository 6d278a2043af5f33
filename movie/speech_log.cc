#include "movie/speech_log.h"

#include <string>

#if PELUTIKO_SPEECH_LOG_CALLBACK
#include "speech/engine/speech_engine.h"
#endif

namespace pelutiko {

Q_LOGGING_CATEGORY(lcSpeech, "pelutiko.speech")

void RouteSpeechDiagnostics() {
#if PELUTIKO_SPEECH_LOG_CALLBACK
  SpeechSetLogCallback(
      [](const std::string& reason) { qCWarning(lcSpeech).noquote() << QString::fromStdString(reason); });
#endif
}

}  // namespace pelutiko
