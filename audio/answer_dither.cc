#include "audio/answer_dither.h"

#include <random>

namespace pelutiko {

namespace {

constexpr uint32_t kDitherSeed = 0x5eed1e55u;

}  // namespace

void AddAnswerDither(int16_t* samples, int32_t count) {
  // std::mt19937's output is fixed by the standard, unlike the distributions; each 32-bit draw
  // gives the two coin flips of 16 samples.
  std::mt19937 random(kDitherSeed);
  uint32_t bits = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i % 16 == 0) bits = static_cast<uint32_t>(random());
    const int32_t dither = static_cast<int32_t>(bits & 1u) - static_cast<int32_t>((bits >> 1) & 1u);
    bits >>= 2;
    const int32_t value = samples[i] + dither;
    samples[i] = static_cast<int16_t>(value > INT16_MAX ? INT16_MAX : value < INT16_MIN ? INT16_MIN : value);
  }
}

}  // namespace pelutiko
