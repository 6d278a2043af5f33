#include "tools/key_seed.h"

#include <fstream>
#include <limits>

#include "common/course_settings.h"
#include "common/text_helpers.h"

namespace pelutiko {

std::optional<int32_t> ParseInt32(std::string_view text) {
  const auto value =
      ParseDecimal(Trim(text), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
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
