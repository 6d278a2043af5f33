#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace pelutiko {

// The largest model or phrase file the course tool reads: far above any unit's, far below
// what would strain memory.
inline constexpr uint64_t kMaxCourseFileBytes = uint64_t{64} << 20;  // 64 MiB

// Fails with a reason ("too large (N bytes, at most M)") when `path` is a regular file larger
// than `maxBytes`; checked with stat, before anything is read. Succeeds for anything else
// (a missing file is left to the reader to report).
Status CheckCourseFileSize(const char* path, uint64_t maxBytes = kMaxCourseFileBytes);

// Reads a course file whole into `bytes` with one read. Fails, leaving `bytes` empty, when
// the path is not a readable regular file.
Status ReadCourseFile(const char* path, std::vector<uint8_t>& bytes);

// Walks a byte buffer of little-endian 32-bit values. Every read checks the bytes left
// first and leaves the position unchanged when they do not suffice.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return position_; }
  size_t Remaining() const { return data_.size() - position_; }
  bool AtEnd() const { return position_ == data_.size(); }
  // True when `count` items of `size` bytes each are left (no overflow for any count >= 0).
  bool Holds(uint64_t count, uint64_t size) const { return size == 0 || count <= Remaining() / size; }

  bool ReadInt32(int32_t& value);
  bool ReadFloat(float& value);
  bool ReadBytes(void* out, size_t count);
  bool Skip(size_t count);
  // The next `count` bytes without copying; empty span and false when too few are left.
  bool Take(size_t count, std::span<const uint8_t>& out);

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
};

// Little-endian writers for the file writers.
void AppendInt32(std::vector<uint8_t>& out, int32_t value);
void AppendFloat(std::vector<uint8_t>& out, float value);

}  // namespace pelutiko
