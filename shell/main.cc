#include "shell/application.h"
#include "shell/course_scheme.h"

int main(int argc, char** argv) {
  pelutiko::RegisterCourseScheme();
  pelutiko::Application application(argc, argv);
  application.Run();
  return 0;
}
