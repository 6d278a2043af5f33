#pragma once
// The speech engine's diagnostics (why a model or phrase file was refused) in the program's log,
// under pelutiko.speech.
#include <QLoggingCategory>

namespace pelutiko {

class SpeechEngine;

Q_DECLARE_LOGGING_CATEGORY(lcSpeech)

// Hands `engine` a callback that logs each reason it gives; the caller's own line (which file,
// which operation) still stands.
void RouteSpeechDiagnostics(SpeechEngine& engine);

}  // namespace pelutiko
