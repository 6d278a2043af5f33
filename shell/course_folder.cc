/*
 * Settles which folder the course runs from: the current one if it holds a course, otherwise the
 * installed one, which becomes the process's current folder.
 */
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

CourseSettings LoadCourseSettings(const QString& folder, const QString& fallback, bool* usedFallback) {
  const QString own = folder + QStringLiteral("/Resource/course.ini");
  // An existing course.ini in the folder wins, whatever it contains. With neither file there, the
  // folder's own path is still the one passed to LoadFile.
  const bool useFallback = !QFileInfo::exists(own) && !fallback.isEmpty() && QFileInfo(fallback).isFile();
  if (usedFallback) *usedFallback = useFallback;
  return CourseSettings::LoadFile((useFallback ? fallback : own).toStdString());
}

QString EnterCourseFolder(const QString& programDir) {
  const QString current = QDir::currentPath();
  if (HoldsCourse(current)) return current;
  const QString installed = InstalledCourseFolder(programDir);
  if (HoldsCourse(installed) && QDir::setCurrent(installed)) return QDir::currentPath();
  return current;
}

}  // namespace pelutiko
