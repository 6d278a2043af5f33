#include "speech/models/descramble_key.h"

namespace pelutiko {

DescrambleKey DeriveDescrambleKey(int32_t keySeed) {
  DescrambleKey key{};
  int32_t divisor = 1;
  for (size_t k = 0; k < key.size(); ++k) {
    // C++ division truncates toward zero and % keeps the dividend's sign, as the files need.
    const int32_t quotient = keySeed / divisor;
    key[k] = static_cast<uint8_t>(quotient % 128);
    divisor *= 10;
  }
  return key;
}

void ScrambleBytes(std::span<uint8_t> region, const DescrambleKey& key) {
  for (size_t i = 0; i < region.size(); ++i)
    region[i] = static_cast<uint8_t>(region[i] + key[i % key.size()]);
}

void DescrambleBytes(std::span<uint8_t> region, const DescrambleKey& key) {
  for (size_t i = 0; i < region.size(); ++i)
    region[i] = static_cast<uint8_t>(region[i] - key[i % key.size()]);
}

}  // namespace pelutiko
