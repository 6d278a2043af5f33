// The machine identifier sent with every account request.
#pragma once

#include <string>

namespace pelutiko {

// The label of the file system mounted at "/", empty when it has none or it
// cannot be found. Looks for the entry of /dev/disk/by-label (below
// `byLabelFolder`) whose device is the one that holds `root`.
std::string SystemVolumeLabel(const std::string& root = "/",
                              const std::string& byLabelFolder = "/dev/disk/by-label");

// Md5Hex of the label's GBK bytes (its bytes as they are when GBK cannot hold it).
std::string MachineDigest(const std::string& label);

}  // namespace pelutiko
