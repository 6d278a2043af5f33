#pragma once
// The one application object of a web engine test: the course: scheme must be registered
// before it is created.
#include <QApplication>

#include "shell/course_scheme.h"

namespace pelutiko {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "pelutiko_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    RegisterCourseScheme();
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace pelutiko
