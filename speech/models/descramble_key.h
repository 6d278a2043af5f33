#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pelutiko {

// Key of the scrambling: byte k comes from keySeed / 10^k (truncated), signed remainder by 128.
using DescrambleKey = std::array<uint8_t, 6>;
DescrambleKey DeriveDescrambleKey(int32_t keySeed);

// Adds (Scramble) or subtracts (Descramble) key byte (i mod 6) to byte i of `region`.
void ScrambleBytes(std::span<uint8_t> region, const DescrambleKey& key);
void DescrambleBytes(std::span<uint8_t> region, const DescrambleKey& key);

}  // namespace pelutiko
