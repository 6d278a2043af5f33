#pragma once
// A family unit's lesson and practice movies, the same pages the course's generator makes for a
// course unit (course/movies/build.py): the course's style sheet, scripts, icons and pictures
// (course: addresses), and the unit's own prompts and pictures beside the movie (sounds/<index>.wav,
// pictures/<index>.svg). Every text the parent typed is escaped.
#include <string>

#include "family/family_unit.h"

namespace pelutiko {

// The topic's name on the start movie and in the movies' titles.
inline constexpr char kFamilyTopic[] = "自己的单元";

// Where a unit's movies find entry `index`'s picture: its copy of the library's icon beside the
// movie ("pictures/<index>.svg"), or one of the course's drawn pictures ("course:pictures/<name>.svg").
std::string FamilyPictureFileName(size_t index);
std::string FamilyPictureAddress(const FamilyEntry& entry, size_t index);

std::string FamilyLessonMovie(const FamilyUnit& unit);
std::string FamilyPracticeMovie(const FamilyUnit& unit);

// `text` safe inside HTML text and attribute values.
std::string HtmlEscape(const std::string& text);

}  // namespace pelutiko
