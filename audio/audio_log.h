#pragma once
// The audio side's diagnostics: devices that cannot be opened, started or stopped, a source that
// stalls, the mixer and sound server steps. Collected by the program's log.
#include <QLoggingCategory>

namespace pelutiko {

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

}  // namespace pelutiko
