/*
 * Turns "key = value" text into a map of strings, then answers typed questions from it. Loading
 * narrows from folder to path, path to text and text to map, and the typed getters go through
 * Value, so a missing file and a missing key look alike to them.
 */
#include "common/course_settings.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "common/text_helpers.h"

namespace pelutiko {

CourseSettings CourseSettings::LoadFromProgramFolder(const std::string& programFolder) {
  return LoadFile(programFolder + "/Resource/course.ini");
}

CourseSettings CourseSettings::LoadFile(const std::string& path) {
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
    line = std::string(Trim(line));
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key(Trim(std::string_view(line).substr(0, equals)));
    // Section lines do not separate keys, so a repeated key keeps its last value. The split is at
    // the first '=': "name = a=b" stores "a=b".
    if (!key.empty()) settings.values_[key] = std::string(Trim(std::string_view(line).substr(equals + 1)));
  }
  return settings;
}

std::optional<std::string> CourseSettings::Value(const std::string& key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<int32_t> CourseSettings::KeySeed() const {
  const auto text = Value("keySeed");
  if (!text) return std::nullopt;
  const auto value =
      ParseDecimal(*text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// An absent key compares unequal to "1", and so do "true" and "01".
bool CourseSettings::AllPhrasesCompete() const { return Value("allPhrasesCompete") == "1"; }

}  // namespace pelutiko
