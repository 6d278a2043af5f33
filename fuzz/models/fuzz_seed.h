#pragma once

#include <cstdint>

namespace pelutiko {

// The seed corpus's course: phrase files scrambled with this seed, for a 43-model set.
constexpr int32_t kFuzzKeySeed = 305419;
constexpr int32_t kFuzzModelCount = 43;

}  // namespace pelutiko
