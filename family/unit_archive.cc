/*
 * Builds and parses tar archives wholly in memory; the writer and the reader share the field
 * offsets and the checksum rule. The writer emits a header, the data and zero padding for each
 * file, then two zero blocks. The reader steps from header to header and stops at the first
 * all-zero block. Its first failed check ends the read, so a caller gets the whole list of files
 * or none of it.
 */
#include "family/unit_archive.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace pelutiko {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kNameField = 100;
constexpr size_t kModeAt = 100, kUidAt = 108, kGidAt = 116, kSizeAt = 124, kTimeAt = 136, kSumAt = 148,
                 kTypeAt = 156, kLinkAt = 157, kMagicAt = 257, kVersionAt = 263, kPrefixAt = 345;

void PutOctal(uint8_t* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL.
  for (size_t i = width - 1; i-- > 0;) {
    // The lowest digit goes in last place: 0644 in a field of 8 becomes "0000644" and a NUL.
    // Higher digits that do not fit are dropped silently, so callers must keep the value in range.
    field[i] = static_cast<uint8_t>('0' + (value & 7));
    value >>= 3;
  }
  field[width - 1] = 0;
}

uint64_t Checksum(const uint8_t* header) {
  uint64_t sum = 0;
  // The checksum field itself counts as eight spaces, so the sum is the same before and after the
  // field is filled in.
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= kSumAt && i < kSumAt + 8) ? ' ' : header[i];
  return sum;
}

// An octal field: digits, then NULs or spaces; nothing else.
bool ReadOctal(const uint8_t* field, size_t width, uint64_t& value) {
  value = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  const size_t start = i;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Beyond this limit the multiplication by 8 would overflow 64 bits and wrap to a small,
    // plausible number.
    if (value > (UINT64_MAX >> 3)) return false;
    value = value * 8 + (field[i] - '0');
  }
  // A field without digits is a failure, not zero.
  if (i == start) return false;
  for (; i < width; ++i)
    if (field[i] != 0 && field[i] != ' ') return false;
  return true;
}

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool SafeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  // Walks the parts between slashes: "a/../b" is refused at its second part, "a//b" at the empty
  // one. After the last part, start is one past the size and the loop ends.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/';
  });
}

}  // namespace

Result<std::vector<uint8_t>> WriteTarArchive(const std::vector<ArchiveFile>& files) {
  std::vector<uint8_t> out;
  for (const ArchiveFile& file : files) {
    if (file.name.size() >= kNameField) return Fail("the name " + file.name + " is too long for the archive");
    // The size field has 11 octal digits, 33 bits, so 2^33 - 1 is the largest size PutOctal can
    // write whole.
    if (file.bytes.size() >= (uint64_t{1} << 33)) return Fail(file.name + " is too large for the archive");
    uint8_t header[kBlock] = {};
    std::memcpy(header, file.name.data(), file.name.size());
    PutOctal(header + kModeAt, 8, 0644);
    PutOctal(header + kUidAt, 8, 0);
    PutOctal(header + kGidAt, 8, 0);
    PutOctal(header + kSizeAt, 12, file.bytes.size());
    PutOctal(header + kTimeAt, 12, 0);
    header[kTypeAt] = '0';
    std::memcpy(header + kMagicAt, "ustar", 6);
    std::memcpy(header + kVersionAt, "00", 2);
    // This comes last because the sum covers the other fields. Width 7 gives six digits and a NUL,
    // and a space fills the eighth byte; the largest possible sum, about 512 * 255 = 130560, fits
    // in six octal digits (262143).
    PutOctal(header + kSumAt, 7, Checksum(header));
    header[kSumAt + 7] = ' ';
    out.insert(out.end(), header, header + kBlock);
    out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    // Pads to the next whole block: 512 header bytes and 513 data bytes make 1025, which grows to
    // 1536. Rounding the total works because each file starts on a block boundary.
    out.resize((out.size() + kBlock - 1) / kBlock * kBlock, 0);
  }
  out.resize(out.size() + 2 * kBlock, 0);
  return out;
}

Result<std::vector<ArchiveFile>> ReadTarArchive(std::span<const uint8_t> archive, uint64_t maxBytes) {
  if (archive.size() > maxBytes)
    return Fail("the archive has " + std::to_string(archive.size()) + " bytes, at most " +
                std::to_string(maxBytes));
  if (archive.size() % kBlock != 0) return Fail("the archive is not whole 512-byte blocks");
  std::vector<ArchiveFile> files;
  std::set<std::string> seen;
  size_t at = 0;
  while (true) {
    // An empty input passes the whole-blocks check and is refused here.
    if (at + kBlock > archive.size()) return Fail("the archive ends without its end blocks");
    const uint8_t* header = archive.data() + at;
    if (AllZero(archive.subspan(at, kBlock))) {
      // The end: everything after must be zeros too.
      if (!AllZero(archive.subspan(at))) return Fail("the archive has data after its end");
      if (files.empty()) return Fail("the archive is empty");
      return files;
    }
    uint64_t sum = 0;
    if (!ReadOctal(header + kSumAt, 8, sum) || sum != Checksum(header))
      return Fail("a header of the archive is damaged (checksum)");
    if (std::memcmp(header + kMagicAt, "ustar", 5) != 0) return Fail("the archive is not a ustar archive");
    const uint8_t type = header[kTypeAt];
    if (type != '0' && type != 0) {
      return Fail(std::string("the archive holds something that is not a plain file (type '") +
                  static_cast<char>(type) + "')");
    }
    if (header[kLinkAt] != 0) return Fail("the archive names a link target");
    if (!AllZero(std::span(header + kPrefixAt, 155))) return Fail("the archive uses long names");
    // A name that fills all 100 bytes has no NUL; the search then stops at the end of the field.
    const auto nameEnd = std::find(header, header + kNameField, uint8_t{0});
    const std::string name(header, nameEnd);
    if (!SafeName(name)) return Fail("the archive has an unsafe name '" + name + "'");
    if (!seen.insert(name).second) return Fail("the archive holds " + name + " twice");
    uint64_t size = 0;
    if (!ReadOctal(header + kSizeAt, 12, size)) return Fail(name + ": the size is damaged");
    at += kBlock;
    // Compares with what is left instead of adding to the position, since a huge size could make
    // the sum wrap around.
    if (size > archive.size() - at) return Fail(name + " is cut short");
    files.push_back({name,
                     {archive.begin() + static_cast<std::ptrdiff_t>(at),
                      archive.begin() + static_cast<std::ptrdiff_t>(at + size)}});
    at += (size + kBlock - 1) / kBlock * kBlock;
    if (at > archive.size()) return Fail(name + " is cut short");
  }
}

}  // namespace pelutiko
