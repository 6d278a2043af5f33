#pragma once
// Where the family benchmarks find what building a unit needs: the source tree's models, picture
// keywords and icon index, the build's icon set, and the course's key seed.
#include <cstdint>
#include <string>

#include "common/course_settings.h"
#include "family/unit_maker.h"

namespace pelutiko {

inline FamilyResourcePaths BenchResourcePaths() {
  const std::string root = PELUTIKO_SOURCE_DIR;
  return {PELUTIKO_DICTIONARY, root + "/course/models/demo.dll",
          root + "/Resource/family/picture-keywords.json", root + "/course/icons/index.json", PELUTIKO_ICON_SET};
}

inline int32_t BenchKeySeed() {
  return CourseSettings::LoadFromProgramFolder(PELUTIKO_SOURCE_DIR).KeySeed().value_or(0);
}

}  // namespace pelutiko
