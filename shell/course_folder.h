#pragma once
// Where the program finds its course. The program works in the folder it was started in, which holds
// Resource/ (the menu entry starts it in the installed course folder). Started anywhere else, from
// a terminal for example, it moves to the course installed beside it:
// <the program's folder>/../share/pelutiko, that is /usr/share/pelutiko for /usr/bin/pelutiko.
#include <QString>

#include "common/course_settings.h"

namespace pelutiko {

// The installed course's settings, a configuration file of the package (its Resource/course.ini
// is a link to it).
inline constexpr char kSystemCourseSettings[] = "/etc/pelutiko/course.ini";

// Whether `folder` holds a course (its start movie, Resource/main.html).
bool HoldsCourse(const QString& folder);

// The course installed beside a program in `programDir`.
QString InstalledCourseFolder(const QString& programDir);

// The course's Resource/course.ini; when the course has none, `fallback` (the system's settings).
// `usedFallback` tells which was read.
CourseSettings LoadCourseSettings(const QString& folder, const QString& fallback, bool* usedFallback = nullptr);

// When the current folder holds no course and the installed one exists, makes that the current
// folder. Returns the folder the program works in.
QString EnterCourseFolder(const QString& programDir);

}  // namespace pelutiko
