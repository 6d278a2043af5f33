#pragma once
// QSettings' INI text form, for plain texts under [General]: what the settings store reads and
// writes, so that a file written by QSettings reads the same here and the other way round.
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelutiko {

// A setting name as a key: letters, digits, '_', '-' and '.' stay; '/' becomes '\'; other
// Latin-1 characters %XX; the rest %UXXXX.
std::string EscapeSettingKey(const QString& key);

// A text as a value line's right-hand side: C-style escapes for control characters, quotes
// around a value with ';', ',' or '=' or blanks at either end, '@' doubled at the start.
std::string EscapeSettingValue(const QString& value);

// The text a value line holds, or nothing when it holds something else (a list, a stored variant).
std::optional<QString> UnescapeSettingValue(std::string_view raw);

// The file's lines; keys outside [General] and lines this store does not understand are kept as
// they are. Keys before the first section belong to [General] too.
class IniText {
 public:
  explicit IniText(std::string_view text);

  // The raw right-hand side of the key's line under [General].
  std::optional<std::string_view> Value(const std::string& key) const;
  // Replaces the key's line, or adds one after the last line of [General] (a new [General] at
  // the top when there is none).
  void Set(const std::string& key, const std::string& value);
  // The lines, each ending in "\n".
  std::string Text() const;

 private:
  std::optional<size_t> Find(const std::string& key) const;

  std::vector<std::string> lines_;
};

}  // namespace pelutiko
