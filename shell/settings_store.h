#pragma once
// The settings store of real runs.
#include "movie/settings_store.h"

namespace pelutiko {

// QSettings, organisation "Qor Software", application "Tiko", one key per setting name
// (the XDG config folder). The setting "password" never goes there: it is handed to the
// secret store (QtKeychain) asynchronously, and nothing is stored when no secret store
// answers. It is never read back: ReadSetting("password") is always empty.
class QtSettingsStore : public SettingsStore {
 public:
  QString ReadSetting(const QString& name) override;
  bool WriteSetting(const QString& name, const QString& value) override;
};

// The keychain service the protected setting lives under.
inline constexpr char kKeychainService[] = "Qor Software/Tiko";

}  // namespace pelutiko
