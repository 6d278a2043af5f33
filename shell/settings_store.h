#pragma once
// The settings store of real runs.
#include "movie/settings_store.h"
#include "shell/secret_store.h"

namespace pelutiko {

// The file QSettings would use for organisation "Qor Software", application "Tiko" (the XDG config
// folder's "Qor Software/Tiko.conf"), in QSettings' INI form, one key per setting name, read and
// written by this class so that the file is handled with care:
// - it is never opened when it is a symbolic link, a FIFO, a device or anything but a plain file,
//   nor when it is larger than kMaxSettingsFileBytes; such a file reads as no settings, is logged,
//   and is never written over;
// - a value longer than kMaxSettingValueBytes (UTF-8) reads as absent and is not written;
// - a write replaces the file whole: a new private file in the same private folder, renamed over
//   the old name, so no write goes through a link or leaves half a file.
// Problems are logged under the category "pelutiko.settings".
// The setting "password" never goes there: it is handed to the secret store (QtKeychain)
// asynchronously, and nothing is stored when no secret store answers. It is never read back:
// ReadSetting("password") is always empty.
class QtSettingsStore : public SettingsStore {
 public:
  QString ReadSetting(const QString& name) override;
  bool WriteSetting(const QString& name, const QString& value) override;

  // Where the settings live.
  static QString FilePath();
};

inline constexpr qint64 kMaxSettingsFileBytes = 64 * 1024;
inline constexpr qint64 kMaxSettingValueBytes = 4 * 1024;

}  // namespace pelutiko
