#include "shell/course_folder.h"

#include <QDir>
#include <QFileInfo>

namespace pelutiko {

bool HoldsCourse(const QString& folder) {
  return QFileInfo(folder + QStringLiteral("/Resource/main.html")).isFile();
}

QString InstalledCourseFolder(const QString& programDir) {
  return QDir::cleanPath(programDir + QStringLiteral("/../share/pelutiko"));
}

QString EnterCourseFolder(const QString& programDir) {
  const QString current = QDir::currentPath();
  if (HoldsCourse(current)) return current;
  const QString installed = InstalledCourseFolder(programDir);
  if (HoldsCourse(installed) && QDir::setCurrent(installed)) return QDir::currentPath();
  return current;
}

}  // namespace pelutiko
