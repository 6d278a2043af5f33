#pragma once
// The user's secret store (Secret Service or KWallet, through QtKeychain): the only place the
// protected setting "password" may be kept.
#include <QString>

namespace pelutiko {

// The keychain service the protected setting lives under.
inline constexpr char kKeychainService[] = "Qor Software/Tiko";

// Hands `value` to the secret store under `key` and returns at once. The job runs on the event
// loop and deletes itself; when no secret store answers it fails and nothing is stored anywhere
// (there is no fallback to a plain file).
void StoreSecret(const QString& key, const QString& value);

}  // namespace pelutiko
