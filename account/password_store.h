// The protected "password" setting: the password digest goes to the user's
// secret store (Secret Service or KWallet, through QtKeychain) and nowhere else.
// When no secret store answers, nothing is stored.
#pragma once

#include <functional>
#include <string>

namespace pelutiko {

inline constexpr char kPasswordService[] = "Qor Software/Tiko";
inline constexpr char kPasswordKey[] = "password";

// Starts the write and returns at once; `done` (optional) runs on the calling
// thread's event loop with true when the secret store has the value.
void StorePasswordDigestSecurely(const std::string& digest,
                                 std::function<void(bool stored)> done = {});

}  // namespace pelutiko
