#include "shell/course_scheme.h"
#include "shell/pitola_app.h"

int main(int argc, char** argv) {
  RegisterCourseScheme();
  CPitolaApp theApp(argc, argv);
  theApp.InitInstance();
  return 0;
}
