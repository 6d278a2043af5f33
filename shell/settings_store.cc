#include "shell/settings_store.h"

#include <qt6keychain/keychain.h>
#include <QSettings>

namespace pelutiko {

QString QtSettingsStore::ReadSetting(const QString& name) {
  if (name == QLatin1String(kPasswordSetting)) return {};  // never read back
  QSettings settings(QStringLiteral("Qor Software"), QStringLiteral("Tiko"));
  return settings.value(name).toString();
}

bool QtSettingsStore::WriteSetting(const QString& name, const QString& value) {
  if (name == QLatin1String(kPasswordSetting)) {
    // Only the secret store may hold it. The job runs on the event loop and deletes itself; when
    // no secret service answers it fails and nothing is stored anywhere.
    auto* job = new QKeychain::WritePasswordJob(QLatin1String(kKeychainService));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);
    job->setTextData(value);
    job->start();
    return true;
  }
  QSettings settings(QStringLiteral("Qor Software"), QStringLiteral("Tiko"));
  settings.setValue(name, value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace pelutiko
