/*
 * Turns the text of a settings file into a map of trimmed keys and values. Load reads the whole
 * file and hands it to Parse, which works line by line and skips what it cannot use; the getters
 * then only look up the finished map.
 */
#include "account/course_settings.h"

#include <fstream>
#include <sstream>

namespace pelutiko {
namespace {

std::string Trim(const std::string& text) {
  // Blank text has no first character to keep, so it returns here before the length is computed.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

CourseSettings CourseSettings::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

CourseSettings CourseSettings::Parse(const std::string& text) {
  CourseSettings settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    // Only the first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    // The length check leaves a lone quote as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // A repeated key keeps its last value.
    if (!key.empty()) settings.values_[key] = value;
  }
  return settings;
}

std::optional<std::string> CourseSettings::Get(const std::string& key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::string CourseSettings::GetOr(const std::string& key, const std::string& fallback) const {
  return Get(key).value_or(fallback);
}

std::string CourseSettingsPath(const std::string& programFolder) {
  return programFolder + "/Resource/course.ini";
}

}  // namespace pelutiko
