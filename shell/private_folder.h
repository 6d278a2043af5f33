#pragma once
#include <QString>

namespace pelutiko {

// The user's private folder for the program's own files (the start movie's copy, the
// single-copy socket): $XDG_RUNTIME_DIR/pelutiko, else ~/.cache/pelutiko, created with mode 0700.
// Empty when it cannot be made private.
QString PrivateFolder();

}  // namespace pelutiko
