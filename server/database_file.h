// The account database's file and folder are created readable by their owner only (0600 and 0700),
// whatever the umask of whoever started the service.
#pragma once

#include <string>

#include "common/result.h"

namespace pelutiko {

// Creates the missing folders above `path`, then the empty file if there is none. An existing
// file or folder is left as it is.
Status PrepareDatabaseFile(const std::string& path);

}  // namespace pelutiko
