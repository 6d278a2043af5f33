/*
 * Joins fixed marks and the four inputs, unescaped, into one string and hashes it; another order
 * or separator gives a different sign.
 */
#include "account/login_sign.h"

#include "account/md5.h"

namespace pelutiko {

std::string LoginSign(std::string_view machineDigest, std::string_view passwordDigest,
                      std::string_view accountName, std::string_view salt) {
  std::string source = "2#00000004";
  source += machineDigest;
  source += "#";
  source += passwordDigest;
  source += "#4#";
  source += accountName;
  source += salt;
  return Md5Hex(source);
}

}  // namespace pelutiko
