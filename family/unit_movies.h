#pragma once
// A family unit's lesson and practice movies, the same pages the course's generator makes for a
// course unit (course/movies/build.py): the course's style sheet, scripts, icons and pictures
// (course: addresses), and the unit's own prompts beside the movie (sounds/<index>.wav). Every
// text the parent typed is escaped.
#include <string>

#include "family/family_unit.h"

namespace pelutiko {

// The topic's name on the start movie and in the movies' titles.
inline constexpr char kFamilyTopic[] = "自己的单元";

std::string FamilyLessonMovie(const FamilyUnit& unit);
std::string FamilyPracticeMovie(const FamilyUnit& unit);

// `text` safe inside HTML text and attribute values.
std::string HtmlEscape(const std::string& text);

}  // namespace pelutiko
