// The course's settings file, Resource/course.ini: plain "key=value" lines.
// Section headers are accepted and ignored (keys are global); lines starting
// with '#' or ';' are comments; blanks around keys and values are dropped and a
// value in double quotes keeps what is inside them.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace pelutiko {

class CourseSettings {
 public:
  // Reads the file; a missing or unreadable file gives no keys.
  static CourseSettings Load(const std::string& path);
  static CourseSettings Parse(const std::string& text);

  std::optional<std::string> Get(const std::string& key) const;
  std::string GetOr(const std::string& key, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> values_;
};

// Where the program finds its course settings: Resource/course.ini under the
// program folder (the current directory).
std::string CourseSettingsPath(const std::string& programFolder);

}  // namespace pelutiko
