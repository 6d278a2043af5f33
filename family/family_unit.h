#pragma once
// A unit a parent makes: a name and up to four English words or short phrases, each with its
// Chinese meaning and a picture of the course. Stored as the unit's unit.json:
//   {"name": "第三周", "phrases": [{"text": "ruler", "meaning": "尺子", "picture": "ruler"}],
//    "extraPronunciations": {"pikachu": ["P IH K AE CH UW"]}}
// where extraPronunciations holds the phones given to words the dictionary lacks.
#include <map>
#include <string>
#include <vector>

#include "family/problem.h"

namespace pelutiko {

inline constexpr int kMaxFamilyEntries = 4;
inline constexpr int kMaxEntryLetters = 30;  // English text, characters
inline constexpr int kMaxMeaningChars = 12;  // Chinese meaning, characters
inline constexpr int kMaxUnitNameChars = 16;

struct FamilyEntry {
  std::string text;     // English as typed: letters, spaces, ' - . , ! ?
  std::string meaning;  // Chinese
  std::string picture;  // a name of the picture index
};

struct FamilyUnit {
  std::string name;
  std::vector<FamilyEntry> entries;
  // Words the dictionary lacks, lower case, with the phones they were given.
  std::map<std::string, std::vector<std::string>> extraPronunciations;
};

std::string FamilyUnitJson(const FamilyUnit& unit);
// The unit of a unit.json; a failure (English) for anything else. The entries are not checked
// here (CheckFamilyUnit does).
Outcome<FamilyUnit> ParseFamilyUnitJson(const std::string& json);

}  // namespace pelutiko
