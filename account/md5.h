// MD5 message digest (RFC 1321), incremental, and its 32-character hex form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelutiko {

struct Md5Context {
  std::array<uint32_t, 4> state;
  uint64_t byteCount;             // message length so far, in bytes
  std::array<uint8_t, 64> block;  // bytes of the block not yet compressed
};

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const void* data, size_t size);
// Writes the 16 digest bytes and wipes the context.
void Md5Final(Md5Context& context, uint8_t digest[16]);

// MD5 of the bytes of `text` as 32 lower-case hexadecimal characters. Returns a
// fresh string, so two calls in a row never overwrite each other's result.
std::string Md5Hex(std::string_view text);

}  // namespace pelutiko
