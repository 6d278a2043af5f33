/*
 * Keeps settings as plain texts in one INI file under the user's configuration folder, and hands
 * the password setting to the secret store instead. Other reads and writes open the folder and
 * read the whole file afresh, so nothing is cached between calls; a write changes one line in
 * memory and then replaces the file. Refusals are logged with the file's path and reach the caller
 * as an empty string or false.
 */
#include "shell/settings_store.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <optional>
#include <string>

#include "common/guarded_file.h"
#include "common/result.h"
#include "shell/secret_store.h"
#include "shell/settings_ini.h"

namespace pelutiko {

Q_LOGGING_CATEGORY(lcSettings, "pelutiko.settings")

namespace {

constexpr char kOrganisation[] = "Qor Software";
constexpr char kFileName[] = "Tiko.conf";

QString FolderPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
         QLatin1String(kOrganisation);
}

void LogRefusal(const std::string& reason) {
  qCWarning(lcSettings).noquote() << QtSettingsStore::FilePath()
                                  << "refused:" << QString::fromStdString(reason);
}

}  // namespace

QString QtSettingsStore::FilePath() { return FolderPath() + u'/' + QLatin1String(kFileName); }

QString QtSettingsStore::ReadSetting(const QString& name) {
  if (name == QLatin1String(kPasswordSetting)) return {};  // never read back
  const Result<int> folder = OpenFolderNoFollow(QFile::encodeName(FolderPath()).toStdString(), false);
  if (!folder) {
    LogRefusal(folder.reason());
    return {};
  }
  // Unlike a refusal, a negative descriptor is not logged: there is simply nothing to read.
  if (*folder < 0) return {};
  const FileDescriptor closeFolder(*folder);
  const auto bytes = ReadPlainFileIn(*folder, kFileName, kMaxSettingsFileBytes);
  if (!bytes) {
    LogRefusal(bytes.reason());
    return {};
  }
  if (!bytes->has_value()) return {};
  const IniText ini(**bytes);
  const auto raw = ini.Value(EscapeSettingKey(name));
  if (!raw) return {};
  const auto value = UnescapeSettingValue(*raw);
  if (!value) {
    LogRefusal("the value of \"" + name.toStdString() + "\" is not a text");
    return {};
  }
  // Counted in UTF-8 bytes, not characters; a common Chinese character takes three.
  if (value->toUtf8().size() > kMaxSettingValueBytes) {
    LogRefusal("the value of \"" + name.toStdString() + "\" is longer than " +
               std::to_string(kMaxSettingValueBytes) + " bytes");
    return {};
  }
  return *value;
}

bool QtSettingsStore::WriteSetting(const QString& name, const QString& value) {
  if (name == QLatin1String(kPasswordSetting)) {
    StoreSecret(name, value);  // only the secret store may hold it
    // True means that the job was handed over; its outcome comes later.
    return true;
  }
  if (value.toUtf8().size() > kMaxSettingValueBytes) {
    LogRefusal("a value for \"" + name.toStdString() + "\" longer than " +
               std::to_string(kMaxSettingValueBytes) + " bytes was not stored");
    return false;
  }
  const Result<int> folder = OpenFolderNoFollow(QFile::encodeName(FolderPath()).toStdString(), true);
  if (!folder) {
    LogRefusal(folder.reason());
    return false;
  }
  const FileDescriptor closeFolder(*folder);
  const auto bytes = ReadPlainFileIn(*folder, kFileName, kMaxSettingsFileBytes);
  // Going on with an empty text here would wipe out the other settings, so the write stops.
  if (!bytes) {
    LogRefusal(bytes.reason() + "; it is left as it is");
    return false;
  }
  // With no file yet the text starts empty, and Set adds the [General] header.
  IniText ini(bytes->value_or(""));
  ini.Set(EscapeSettingKey(name), EscapeSettingValue(value));
  const std::string text = ini.Text();
  // Checked on the finished text, since escaping can lengthen a value; reads pass the same limit.
  if (qint64(text.size()) > kMaxSettingsFileBytes) {
    LogRefusal("the file would grow beyond " + std::to_string(kMaxSettingsFileBytes) + " bytes");
    return false;
  }
  if (const Status replaced = ReplaceFileIn(*folder, kFileName, text); !replaced) {
    LogRefusal(replaced.reason());
    return false;
  }
  return true;
}

}  // namespace pelutiko
