#pragma once
// One unit as one file: a POSIX tar archive (ustar) of plain files only, written and read here.
// The reader takes nothing on trust: every header's checksum, a size that fits, a plain file
// (no links, folders, devices or extended headers), a short relative name without "..", each
// name once, and zero blocks after the last file.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace pelutiko {

struct ArchiveFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The archive of `files` in their order (mode 0644, owner 0, time 0: the same files give the
// same bytes). A failure when a name is longer than 99 bytes or a file is 8 GiB or more.
Result<std::vector<uint8_t>> WriteTarArchive(const std::vector<ArchiveFile>& files);

// The files of an archive of at most `maxBytes` bytes.
Result<std::vector<ArchiveFile>> ReadTarArchive(std::span<const uint8_t> archive, uint64_t maxBytes);

}  // namespace pelutiko
