/*
 * Picks the tool's key seed from the --seed text if given, otherwise from the course settings
 * file, and turns each way of failing into its own one-line reason.
 */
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

Result<int32_t> ResolveKeySeed(const std::optional<std::string>& seedArgument) {
  if (seedArgument) {
    // A malformed argument is refused here, even if the settings file has a usable seed.
    if (auto seed = ParseInt32(*seedArgument)) return *seed;
    return Fail("--seed needs a 32-bit integer, not '" + *seedArgument + "'");
  }
  // Tried separately so that an unreadable file is not reported as one without keySeed.
  if (!std::ifstream(kCourseSettingsPath)) {
    return Fail(std::string("no key seed: pass --seed N (cannot read ") + kCourseSettingsPath + ")");
  }
  // The same reader as the program's, so the tool and the program never disagree on the key.
  const CourseSettings settings = CourseSettings::LoadFile(kCourseSettingsPath);
  // Checked before KeySeed so that a missing key and a malformed one get different messages.
  if (!settings.Value("keySeed")) {
    return Fail(std::string("no key seed: pass --seed N (") + kCourseSettingsPath + " has no keySeed)");
  }
  if (auto seed = settings.KeySeed()) return *seed;
  return Fail(std::string("no key seed: pass --seed N (keySeed in ") + kCourseSettingsPath +
              " is not a 32-bit integer)");
}

}  // namespace pelutiko
