#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The course settings file, Resource/course.ini: "key=value" lines, optionally under
// "[section]" headers. Keys before any section or under [General] are stored by name,
// others as "section/key". Lines starting with ';' or '#' are comments; a value in double
// quotes loses them.
using CourseSettings = std::map<std::string, std::string>;

inline constexpr char kCourseSettingsPath[] = "Resource/course.ini";

// Nullopt with `error` set when the file cannot be read.
std::optional<CourseSettings> ReadCourseSettings(const std::string& path, std::string* error = nullptr);

// The phrase-file key seed for the tool: `seedArgument` (from --seed) when given, else
// keySeed of Resource/course.ini in the current folder. Nullopt with a one-line `error`
// asking for --seed when neither gives a 32-bit integer.
std::optional<int32_t> ResolveKeySeed(const std::optional<std::string>& seedArgument, std::string* error);

// A whole-text decimal 32-bit integer (leading and trailing blanks allowed).
std::optional<int32_t> ParseInt32(std::string_view text);
