#include "tools/key_seed.h"

#include <charconv>
#include <fstream>

#include "common/course_settings.h"

namespace pelutiko {

namespace {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> ResolveKeySeed(const std::optional<std::string>& seedArgument, std::string* error) {
  if (seedArgument) {
    if (auto seed = ParseInt32(*seedArgument)) return seed;
    if (error != nullptr) *error = "--seed needs a 32-bit integer, not '" + *seedArgument + "'";
    return std::nullopt;
  }
  if (!std::ifstream(kCourseSettingsPath)) {
    if (error != nullptr)
      *error = std::string("no key seed: pass --seed N (cannot read ") + kCourseSettingsPath + ")";
    return std::nullopt;
  }
  // The same reader as the program's, so the tool and the program never disagree on the key.
  const CourseSettings settings = CourseSettings::LoadFile(kCourseSettingsPath);
  if (!settings.Value("keySeed")) {
    if (error != nullptr)
      *error = std::string("no key seed: pass --seed N (") + kCourseSettingsPath + " has no keySeed)";
    return std::nullopt;
  }
  if (auto seed = settings.KeySeed()) return seed;
  if (error != nullptr) {
    *error = std::string("no key seed: pass --seed N (keySeed in ") + kCourseSettingsPath +
             " is not a 32-bit integer)";
  }
  return std::nullopt;
}

}  // namespace pelutiko
