#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pelutiko {

// The course settings file the tool reads when no --seed is given, relative to the current folder.
inline constexpr char kCourseSettingsPath[] = "Resource/course.ini";

// The phrase-file key seed for the tool: `seedArgument` (from --seed) when given, else
// keySeed of Resource/course.ini in the current folder, read exactly as the program reads it.
// Fails with a one-line reason asking for --seed when neither gives a 32-bit integer.
Result<int32_t> ResolveKeySeed(const std::optional<std::string>& seedArgument);

// A whole-text decimal 32-bit integer (leading and trailing blanks allowed).
std::optional<int32_t> ParseInt32(std::string_view text);

}  // namespace pelutiko
