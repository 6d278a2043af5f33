#pragma once
// The course's own settings file, Resource/course.ini: values the course supplies rather than
// the code (account and login servers, signing salt, phrase-file key seed).
// Format: "key = value" lines; lines starting with '#' or ';' and "[section]" lines are ignored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace pelutiko {

class CourseSettings {
 public:
  // Reads `<programFolder>/Resource/course.ini`. A missing or unreadable file gives empty settings.
  static CourseSettings LoadFromProgramFolder(const std::string& programFolder);
  static CourseSettings LoadFile(const std::string& path);
  static CourseSettings Parse(const std::string& text);

  // The value of `key`, or nothing when the file or the key is missing.
  std::optional<std::string> Value(const std::string& key) const;
  // `keySeed` as a 32-bit integer; nothing when missing or not a whole decimal number in range.
  std::optional<int32_t> KeySeed() const;
  // `allPhrasesCompete = 1`: every phrase of a unit competes in the search, not only the expected
  // phrase and the next three. Anything else, or no key, keeps the usual window.
  bool AllPhrasesCompete() const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace pelutiko
