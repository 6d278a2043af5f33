// The account database's file and folder are readable by their owner only (0600 and 0700),
// whatever the umask of whoever started the service, and however an earlier version left them.
#pragma once

#include <string>

#include "common/result.h"

namespace pelutiko {

// Creates the missing folders above `path` (0700), then the empty file (0600) if there is none.
// An existing file must be a regular file, not a symbolic link; if others could read or write it,
// it is made 0600, and so are SQLite's journal files beside it. Each change is logged.
Status PrepareDatabaseFile(const std::string& path);

}  // namespace pelutiko
