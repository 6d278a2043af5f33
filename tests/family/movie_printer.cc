// Prints a family unit's lesson or practice movie as the program makes it, for the check that the
// family movies keep in step with the course's generator (movies_in_step_test.py).
//   family_movie_printer <unit.json> lesson|practice
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_file.h"
#include "family/family_unit.h"
#include "family/unit_movies.h"

int main(int argc, char** argv) {
  using namespace pelutiko;
  if (argc != 3) {
    std::fprintf(stderr, "usage: family_movie_printer <unit.json> lesson|practice\n");
    return 2;
  }
  const auto text = ReadTextInput(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.reason().c_str());
    return 1;
  }
  const auto unit = ParseFamilyUnitJson(*text);
  if (!unit) {
    std::fprintf(stderr, "%s\n", unit.problem().detail.c_str());
    return 1;
  }
  const std::string movie =
      std::strcmp(argv[2], "lesson") == 0 ? FamilyLessonMovie(*unit) : FamilyPracticeMovie(*unit);
  std::fwrite(movie.data(), 1, movie.size(), stdout);
  return 0;
}
