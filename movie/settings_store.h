#pragma once
// Per-user settings that outlive a run: "userId", "password", "level", "pause".
// Every read and write goes to the store at once; there is no cache. Real runs use
// QtSettingsStore (shell/settings_store.h).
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

// The protected setting: it goes to the user's secret store only and is never read back.
inline constexpr char kPasswordSetting[] = "password";

}  // namespace pelutiko
