#include "shell/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

namespace pelutiko {

QString PrivateFolder() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QDir(base).exists()) {
    base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  }
  if (base.isEmpty()) return {};
  const QString folder = base + QStringLiteral("/pelutiko");
  const QByteArray native = QFile::encodeName(folder);
  QDir().mkpath(base);
  mkdir(native.constData(), 0700);
  // Refuse a folder that someone else owns or others can enter.
  struct stat info {};
  if (lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return {};
  }
  if ((info.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) return {};
  return folder;
}

}  // namespace pelutiko
