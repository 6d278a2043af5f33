/*
 * Parses key=value settings text into a map and picks the key seed from an argument or from that
 * map. ResolveKeySeed opens the file only when no argument was given, and both sources go through
 * ParseInt32, so they accept the same spellings. A failure returns nullopt, and a message is
 * written only when the caller passed a string for it.
 */
#include "tools/course_settings.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) {
  text = Trim(text);
  // std::from_chars takes a leading minus but no plus, so one plus is dropped here. The second
  // check refuses "+-5", which would otherwise read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<CourseSettings> ReadCourseSettings(const std::string& path, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    if (error != nullptr) *error = "cannot read " + path;
    return std::nullopt;
  }
  CourseSettings settings;
  std::string section;
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    // A lone "[" does not match, since its last character is not "]", so the substr below has at
    // least two characters to work on.
    if (text.front() == '[' && text.back() == ']') {
      section = Trim(text.substr(1, text.size() - 2));
      if (section == "General") section.clear();
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(text.substr(0, equals));
    std::string_view value = Trim(text.substr(equals + 1));
    // The size check keeps a single quote character from counting as both ends. Blanks inside the
    // quotes survive, as trimming came first.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key.empty()) continue;
    const std::string name = section.empty() ? std::string(key) : section + "/" + std::string(key);
    // A repeated key keeps its last value.
    settings[name] = std::string(value);
  }
  return settings;
}

std::optional<int32_t> ResolveKeySeed(const std::optional<std::string>& seedArgument, std::string* error) {
  if (seedArgument) {
    // A malformed argument is an error and does not fall back to the file.
    if (auto seed = ParseInt32(*seedArgument)) return seed;
    if (error != nullptr) *error = "--seed needs a 32-bit integer, not '" + *seedArgument + "'";
    return std::nullopt;
  }
  std::string readError;
  const auto settings = ReadCourseSettings(kCourseSettingsPath, &readError);
  if (!settings) {
    if (error != nullptr) *error = "no key seed: pass --seed N (" + readError + ")";
    return std::nullopt;
  }
  const auto found = settings->find("keySeed");
  if (found == settings->end()) {
    if (error != nullptr) *error = std::string("no key seed: pass --seed N (") + kCourseSettingsPath + " has no keySeed)";
    return std::nullopt;
  }
  if (auto seed = ParseInt32(found->second)) return seed;
  if (error != nullptr) {
    *error = std::string("no key seed: pass --seed N (keySeed in ") + kCourseSettingsPath + " is not a 32-bit integer)";
  }
  return std::nullopt;
}
