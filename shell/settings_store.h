#pragma once
// Per-user settings that outlive a run: "userId", "password", "level", "pause".
// Every read and write goes to the store at once; there is no cache.
#include <QString>

namespace pelutiko {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored text; empty when there is none or anything fails.
  virtual QString ReadSetting(const QString& name) = 0;
  // True when the value has been handed to the store. Callers ignore the result.
  virtual bool WriteSetting(const QString& name, const QString& value) = 0;
};

// QSettings, organisation "Qor Software", application "Tiko", one key per setting name
// (the XDG config folder). The setting "password" never goes there: it is handed to the
// secret store (QtKeychain) asynchronously, and nothing is stored when no secret store
// answers. It is never read back: ReadSetting("password") is always empty.
class QtSettingsStore : public SettingsStore {
 public:
  QString ReadSetting(const QString& name) override;
  bool WriteSetting(const QString& name, const QString& value) override;
};

// The name of the protected setting, and the keychain service it lives under.
inline constexpr char kPasswordSetting[] = "password";
inline constexpr char kKeychainService[] = "Qor Software/Tiko";

}  // namespace pelutiko
