#pragma once
// The movie side's diagnostics: commands that failed and why (the program's log collects them).
#include <QLoggingCategory>

namespace pelutiko {

Q_DECLARE_LOGGING_CATEGORY(lcMovie)

}  // namespace pelutiko
