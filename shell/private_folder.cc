#include "shell/private_folder.h"

#include <QDir>
#include <QStandardPaths>

#include "common/guarded_file.h"

namespace pelutiko {

QString PrivateFolder() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QDir(base).exists()) {
    base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  }
  if (base.isEmpty()) return {};
  const QString folder = base + QStringLiteral("/pelutiko");
  // Refuses a folder that someone else owns; one that others can enter is made private.
  if (!MakePrivateFolder(QFile::encodeName(folder).toStdString())) return {};
  return folder;
}

}  // namespace pelutiko
