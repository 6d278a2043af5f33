// The "sign" parameter of the sign-in request.
#pragma once

#include <string>
#include <string_view>

namespace pelutiko {

// Md5Hex of "2#00000004" machineDigest "#" passwordDigest "#4#" accountName salt.
// `accountName` is the user id exactly as typed, as GBK bytes; `salt` is the
// course's signing salt, which the login server shares.
std::string LoginSign(std::string_view machineDigest, std::string_view passwordDigest,
                      std::string_view accountName, std::string_view salt);

}  // namespace pelutiko
