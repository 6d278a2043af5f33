#include "common/free_heap.h"
#include "shell/application.h"
#include "shell/course_scheme.h"

int main(int argc, char** argv) {
  pelutiko::FixHeapThresholds();
  pelutiko::RegisterCourseScheme();
  pelutiko::Application application(argc, argv);
  application.Run();
  return 0;
}
