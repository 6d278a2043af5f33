/*
 * Runs the program; the exit status is 0 even after a failed start-up check.
 */
#include "shell/application.h"
#include "shell/course_scheme.h"
#include "shell/startup_trace.h"

int main(int argc, char** argv) {
  pelutiko::StartupStamp("main");
  pelutiko::RegisterCourseScheme();
  pelutiko::Application application(argc, argv);
  application.Run();
  return 0;
}
