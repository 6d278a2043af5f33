/*
 * Converts settings between Qt strings and the escaped key=value lines of an INI text. IniText
 * splits the text into lines and edits that list, while the free functions do the escaping; keys
 * passed to IniText must already be escaped, and values come back raw. Reading goes through Value
 * and then UnescapeSettingValue; writing goes through the two escape functions, Set and Text.
 * Lines that Set does not touch keep their order and content, apart from their line endings.
 */
#include "shell/settings_ini.h"

#include <QByteArray>
#include <QList>

#include "common/text_helpers.h"

namespace pelutiko {

namespace {

// Blanks around keys, section names and values.
constexpr std::string_view kBlanks = " \t\r";

void AppendUtf8(std::string& out, char32_t code) {
  QString text = QString::fromUcs4(&code, 1);
  out += text.toUtf8().toStdString();
}

}  // namespace

// Works on UTF-16 units, so a character beyond U+FFFF becomes two %U groups, one per surrogate.
std::string EscapeSettingKey(const QString& key) {
  std::string out;
  for (const QChar qc : key) {
    const char16_t c = qc.unicode();
    if (c == '/') {
      out += '\\';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.') {
      out += char(c);
    } else if (c <= 0xFF) {
      out += '%' + HexDigits(c, 2, true);
    } else {
      out += "%U" + HexDigits(c, 4, true);
    }
  }
  return out;
}

std::string EscapeSettingValue(const QString& value) {
  // A leading '@' marks a special form to the reader, so "@home" is written as "@@home" and loses
  // one '@' on the way back.
  const QString text = value.startsWith(u'@') ? u'@' + value : value;
  std::string out;
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  for (const char32_t c : text.toUcs4()) {
    if (c == ';' || c == ',' || c == '=') needsQuotes = true;
    // The reader lets \0 run on through following digits: NUL and then "1", written as \01, would
    // come back as one character, so the 1 becomes \x31. The flag stays set, since \x31 would
    // swallow a further digit too.
    if (escapeNextIfDigit && HexDigitValue(c) >= 0) {
      out += "\\x" + QByteArray::number(uint(c), 16).toStdString();
      continue;
    }
    escapeNextIfDigit = false;
    switch (c) {
      case '\0':
        out += "\\0";
        escapeNextIfDigit = true;
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += char(c);
        break;
      default:
        if (c <= 0x1F) {
          out += "\\x" + QByteArray::number(uint(c), 16).toStdString();
          escapeNextIfDigit = true;
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  // Only spaces matter at the ends, because a tab has already become \t. Without the quotes the
  // reader would trim them.
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

std::optional<QString> UnescapeSettingValue(std::string_view raw) {
  std::string out;
  // For "a b  ; note" out grows to five characters but keep stops at 3, which leaves "a b".
  size_t keep = 0;  // unquoted spaces after this length are trimmed
  bool quoted = false;
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  for (; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      keep = out.size();
      continue;
    }
    if (!quoted && (c == ',' || c == ';')) {
      if (c == ',') return std::nullopt;
      break;
    }
    // A lone backslash at the very end starts no escape and stays as an ordinary character.
    if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[++i];
      static constexpr std::string_view kFrom = "abfnrtv\"'\\?";
      static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\"'\\?";
      if (const size_t at = kFrom.find(e); at != std::string_view::npos) {
        out += kTo[at];
      } else if (e == 'x' || (e >= '0' && e <= '7')) {
        const int base = e == 'x' ? 16 : 8;
        // Octal takes its first digit from e itself, hex starts at zero: \101 runs through 1, 8
        // and 65 and gives "A".
        char32_t code = e == 'x' ? 0 : char32_t(e - '0');
        while (i + 1 < raw.size() && HexDigitValue(raw[i + 1]) >= 0 && HexDigitValue(raw[i + 1]) < base) {
          code = code * char32_t(base) + char32_t(HexDigitValue(raw[++i]));
          // Checked after every digit, so a long run of digits cannot overflow code.
          if (code > 0xFFFF) return std::nullopt;
        }
        AppendUtf8(out, code);
      } else {
        out += e;
      }
      keep = out.size();
      continue;
    }
    out += c;
    if (quoted || (c != ' ' && c != '\t')) keep = out.size();
  }
  out.resize(keep);
  QString text = QString::fromUtf8(out.data(), qsizetype(out.size()));
  // The '@' forms are told apart after unescaping: "@String(abc)" gives "abc", and an unknown form
  // is refused rather than taken as text.
  if (!text.startsWith(u'@')) return text;
  if (text.startsWith(QLatin1String("@@"))) return text.mid(1);
  if (text == QLatin1String("@Invalid()")) return QString();
  if (text.startsWith(QLatin1String("@String(")) && text.endsWith(u')')) return text.mid(8).chopped(1);
  if (text.startsWith(QLatin1String("@ByteArray(")) && text.endsWith(u')')) return text.mid(11).chopped(1);
  return std::nullopt;
}

IniText::IniText(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Text() ends lines with "\n" alone, so CRLF endings turn into LF when the text is written
    // back.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// The view points into lines_, so it must not be used after Set or once the IniText is gone. Find
// returns only lines with an '=', hence the unchecked search for it.
std::optional<std::string_view> IniText::Value(const std::string& key) const {
  const auto at = Find(key);
  if (!at) return std::nullopt;
  const std::string& line = lines_[*at];
  return std::string_view(line).substr(line.find('=') + 1);
}

void IniText::Set(const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value;
  if (const auto at = Find(key)) {
    lines_[*at] = line;
    return;
  }
  // After the last line of [General], or a new [General] at the top.
  std::optional<size_t> header;
  // Blank lines do not move last, so a new key lands before the gap: with "[General]", "a=1", "",
  // "[X]" last is 1 and the key goes in at index 2.
  size_t last = 0;
  bool inGeneral = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view trimmed = Trim(lines_[i], kBlanks);
    if (!trimmed.empty() && trimmed.front() == '[') {
      inGeneral = trimmed == "[General]";
      if (inGeneral) header = last = i;
    } else if (inGeneral && !trimmed.empty()) {
      last = i;
    }
  }
  if (header) {
    lines_.insert(lines_.begin() + std::ptrdiff_t(last + 1), line);
  } else {
    // Keys that stood before any section end up below the new header and still belong to
    // [General].
    std::vector<std::string> top = {"[General]", line};
    if (!lines_.empty()) top.emplace_back();
    lines_.insert(lines_.begin(), top.begin(), top.end());
  }
}

std::string IniText::Text() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  return text;
}

// Returns the first match, so with duplicate keys Value reads and Set replaces the same line.
// Blanks around the key are ignored, but case counts.
std::optional<size_t> IniText::Find(const std::string& key) const {
  bool inGeneral = true;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view trimmed = Trim(lines_[i], kBlanks);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      inGeneral = trimmed == "[General]";
      continue;
    }
    const size_t equals = trimmed.find('=');
    if (inGeneral && equals != std::string_view::npos && Trim(trimmed.substr(0, equals), kBlanks) == key)
      return i;
  }
  return std::nullopt;
}

}  // namespace pelutiko
