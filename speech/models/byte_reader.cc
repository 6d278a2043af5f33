/*
 * Loads a whole file into memory and turns byte buffers into 32-bit values and back. The size
 * check and the load are separate calls, so a caller that wants the limit makes the check first.
 * The cursor compares a request with the bytes left before it moves, so parsers can stop at the
 * first false. Values are put together byte by byte, which makes the host's byte order irrelevant.
 */
#include "speech/models/byte_reader.h"

#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace pelutiko {

Status CheckCourseFileSize(const char* path, uint64_t maxBytes) {
  struct stat status {};
  if (path == nullptr || stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const auto size = static_cast<uint64_t>(status.st_size);
  if (size <= maxBytes) return {};
  return Fail("too large (" + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) + ")");
}

Status ReadCourseFile(const char* path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (path == nullptr) return Fail("no file name");
  std::error_code error;
  // A directory or device would open but has no meaningful size.
  if (!std::filesystem::exists(path, error)) return Fail("no such file");
  if (!std::filesystem::is_regular_file(path, error)) return Fail("not a regular file");
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail("cannot be opened");
  file.seekg(0, std::ios::end);
  // tellg gives -1 when the stream has failed, so the sign is tested before the cast to size_t.
  const std::streamoff size = file.tellg();
  if (size < 0) return Fail("size cannot be read");
  file.seekg(0, std::ios::beg);
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    // The resize has already filled the buffer with zeros; clearing it keeps a failed read from
    // passing for content.
    bytes.clear();
    return Fail("cannot be read");
  }
  return {};
}

namespace {

uint32_t LoadLittleEndian32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, since p[3] << 24 in plain int could reach
  // the sign bit. Bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool ByteReader::ReadInt32(int32_t& value) {
  if (Remaining() < 4) return false;
  value = static_cast<int32_t>(LoadLittleEndian32(data_.data() + position_));
  position_ += 4;
  return true;
}

bool ByteReader::ReadFloat(float& value) {
  if (Remaining() < 4) return false;
  value = std::bit_cast<float>(LoadLittleEndian32(data_.data() + position_));
  position_ += 4;
  return true;
}

bool ByteReader::ReadBytes(void* out, size_t count) {
  if (Remaining() < count) return false;
  // memcpy wants valid pointers even for a zero count, and an empty span's data may be null.
  if (count > 0) std::memcpy(out, data_.data() + position_, count);
  position_ += count;
  return true;
}

bool ByteReader::Skip(size_t count) {
  if (Remaining() < count) return false;
  position_ += count;
  return true;
}

bool ByteReader::Take(size_t count, std::span<const uint8_t>& out) {
  if (Remaining() < count) {
    out = {};
    return false;
  }
  out = data_.subspan(position_, count);
  position_ += count;
  return true;
}

void AppendInt32(std::vector<uint8_t>& out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

void AppendFloat(std::vector<uint8_t>& out, float value) {
  AppendInt32(out, static_cast<int32_t>(std::bit_cast<uint32_t>(value)));
}

}  // namespace pelutiko
