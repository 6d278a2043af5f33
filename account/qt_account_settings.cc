/*
 * Keeps ordinary settings in QSettings, opened anew for each read or write under the same
 * organisation and application names, and passes the password digest to the secret store instead.
 */
#include "account/qt_account_settings.h"

#include <QSettings>
#include <QString>

#include "account/password_store.h"

namespace pelutiko {

std::string QtAccountSettings::ReadSetting(const std::string& name) {
  QSettings settings(QStringLiteral("Qor Software"), QStringLiteral("Tiko"));
  // A name never written gives an empty string.
  return settings.value(QString::fromStdString(name)).toString().toStdString();
}

void QtAccountSettings::WriteSetting(const std::string& name, const std::string& value) {
  QSettings settings(QStringLiteral("Qor Software"), QStringLiteral("Tiko"));
  settings.setValue(QString::fromStdString(name), QString::fromStdString(value));
}

void QtAccountSettings::StorePasswordDigest(const std::string& digest) {
  StorePasswordDigestSecurely(digest);
}

}  // namespace pelutiko
