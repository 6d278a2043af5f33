#pragma once
// Text inputs that a person names on a command line (a phrase source, a pronunciation dictionary,
// a manifest): read whole, but only from a regular file of bounded size, so that a FIFO, a device
// or a huge file is refused before anything is read instead of hanging or filling memory.
#include <cstdint>
#include <string>

#include "common/result.h"

namespace pelutiko {

// Far above any dictionary or manifest a course needs, far below what would strain memory.
inline constexpr uint64_t kMaxTextInputBytes = uint64_t{64} << 20;  // 64 MiB

// The bytes of `path`; fails ("not a regular file", "too large (N bytes, at most M)", or why it
// cannot be opened or read) without reading when the file is not a regular file of at most
// `maxBytes`.
Result<std::string> ReadTextInput(const std::string& path, uint64_t maxBytes = kMaxTextInputBytes);

}  // namespace pelutiko
