#pragma once
// The speech engine's diagnostics (why a model or phrase file was refused) in the program's log,
// under pelutiko.speech.
#include <QLoggingCategory>

namespace pelutiko {

Q_DECLARE_LOGGING_CATEGORY(lcSpeech)

// Hands the engine a callback that logs each reason it gives. Without an engine that reports
// reasons this does nothing; the caller's own line (which file, which operation) still stands.
void RouteSpeechDiagnostics();

}  // namespace pelutiko
