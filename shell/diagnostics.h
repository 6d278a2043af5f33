#pragma once
// The program's diagnostics log: every area logs through its Qt logging category (pelutiko.shell,
// pelutiko.movie, pelutiko.account, pelutiko.audio, pelutiko.speech ...); one message handler
// writes those lines to a bounded, rotated, private log in the user's state folder, and with
// --verbose to stderr as well. The user never sees it; the message boxes stay as they are.
#include <QLoggingCategory>
#include <QString>

#include "common/rotating_log.h"

namespace pelutiko {

Q_DECLARE_LOGGING_CATEGORY(lcShell)

// $XDG_STATE_HOME/pelutiko, or ~/.local/state/pelutiko when XDG_STATE_HOME is unset or not an
// absolute path.
QString DiagnosticsFolder();

inline constexpr char kDiagnosticsFileName[] = "pelutiko.log";

// Opens the log in DiagnosticsFolder() and installs the message handler; the engine's reasons
// are routed into pelutiko.speech. Lines of the program's own categories are kept from info
// up, other categories' from warnings up; the movie's script console ("js") is left out, as it
// may carry what the child typed. Without a usable folder only --verbose output remains.
void StartDiagnostics(bool verbose, RotatingLogLimits limits = {});
// Restores the previous handler and closes the log.
void StopDiagnostics();
// The open log file's path; empty when there is none.
QString DiagnosticsLogPath();

}  // namespace pelutiko
