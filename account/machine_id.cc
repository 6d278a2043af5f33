/*
 * Finds the label of the file system that holds a folder by matching device numbers against the
 * links in a by-label folder, then hashes a label into an identifier.
 */
#include "account/machine_id.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "account/md5.h"
#include "common/gbk.h"

namespace pelutiko {
namespace {

// udev escapes blanks and other unsafe bytes in link names as "\xHH".
std::string UnescapeUdev(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The escape needs four characters: in "a\x20b" the backslash is at 1, the digits at 3 and 4,
    // and the result is "a b".
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const std::string hex = name.substr(i + 2, 2);
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

}  // namespace

std::string SystemVolumeLabel(const std::string& root, const std::string& byLabelFolder) {
  struct stat rootInfo;
  if (stat(root.c_str(), &rootInfo) != 0) return {};
  // With an error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(byLabelFolder, error)) {
    struct stat deviceInfo;
    if (stat(entry.path().c_str(), &deviceInfo) != 0) continue;
    // stat follows the link, so st_rdev is the device itself, compared with the device root lives
    // on.
    if (S_ISBLK(deviceInfo.st_mode) && deviceInfo.st_rdev == rootInfo.st_dev) {
      return UnescapeUdev(entry.path().filename().string());
    }
  }
  return {};
}

std::string MachineDigest(const std::string& label) { return Md5Hex(Utf8ToGbk(label).value_or(label)); }

}  // namespace pelutiko
