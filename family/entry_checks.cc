/*
 * Tidies the texts of a unit and checks them, stopping at the first problem. A problem carries a
 * Chinese sentence to show, a short English reason and, for entries, the zero-based index.
 * CheckFamilyUnit does not tidy: its length limits count outer spaces too, so TidyFamilyUnit
 * should run first. Texts are handled as UTF-8 bytes, and CharacterCount serves both to measure
 * them and to detect malformed ones.
 */
#include "family/entry_checks.h"

#include <cstdint>

#include "tools/authoring/pronunciation_dictionary.h"

namespace pelutiko {

namespace {

const char* const kOrdinals[] = {"第1个", "第2个", "第3个", "第4个"};

// `index` is zero-based and the text one-based: 0 gives 第1个, and 4, past the table, gives 第5个.
std::string Ordinal(size_t index) {
  return index < std::size(kOrdinals) ? kOrdinals[index] : "第" + std::to_string(index + 1) + "个";
}

// Code points, or -1 when the bytes are not UTF-8.
int64_t CharacterCount(const std::string& text) {
  int64_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the sequence length: 中 is E4 B8 AD, and E4 >> 4 is 0xE,
    // so three bytes count as one character. A stray continuation byte gets 0 and is refused.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // Keeps the loop below from reading past the end when the text stops inside a character.
    if (length == 0 || i + length > text.size()) return -1;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return -1;
    i += length;
    ++count;
  }
  return count;
}

bool HasControl(const std::string& text) {
  // Without the cast, a signed char holding part of a Chinese character would be negative and
  // count as a control.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsEnglishCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '\'' || c == '-' || c == '.' ||
         c == ',' || c == '!' || c == '?';
}

// The first character of `text` that is not allowed in English text, as typed.
std::string FirstForeignCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsEnglishCharacter(text[i])) continue;
    // Takes in the continuation bytes, so that é in "café" is returned as both its bytes and can
    // be shown whole.
    size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) >> 6) == 0x2) ++end;
    return text.substr(i, end - i);
  }
  return {};
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string ShownCharacter(const std::string& c) {
  // A control character would be invisible between quotation marks, so a word stands in for it.
  if (c == "\t" || c == "\n" || c == "\r" || HasControl(c)) return "控制符";
  return "“" + c + "”";
}

}  // namespace

FamilyUnit TidyFamilyUnit(FamilyUnit unit) {
  unit.name = Trim(unit.name);
  for (FamilyEntry& entry : unit.entries) {
    std::string text;
    // A space is kept only when the last kept character is not one: "  big   dog " becomes "big
    // dog". Tabs are left in, and CheckFamilyUnit refuses them later.
    for (const char c : Trim(entry.text))
      if (!(c == ' ' && !text.empty() && text.back() == ' ')) text += c;
    entry.text = text;
    entry.meaning = Trim(entry.meaning);
    entry.picture = Trim(entry.picture);
  }
  return unit;
}

Checked CheckFamilyUnit(const FamilyUnit& unit, const PictureIndex& pictures) {
  const int64_t nameLength = CharacterCount(unit.name);
  if (Trim(unit.name).empty()) return MakeProblem("请给单元起个名字。", "empty unit name");
  // Malformed text has length -1, which would pass the "too long" test below, so it has to be
  // refused first.
  if (nameLength < 0 || HasControl(unit.name))
    return MakeProblem("单元的名字里有不能用的字符。", "bad unit name");
  if (nameLength > kMaxUnitNameChars)
    return MakeProblem("单元的名字太长了，最多" + std::to_string(kMaxUnitNameChars) + "个字。",
                       "long unit name");
  if (unit.entries.empty()) return MakeProblem("请至少写一个英文单词。", "no entries");
  if (unit.entries.size() > static_cast<size_t>(kMaxFamilyEntries))
    return MakeProblem("一个单元最多" + std::to_string(kMaxFamilyEntries) + "个单词。", "too many entries");

  std::vector<std::vector<std::string>> seen;
  for (size_t i = 0; i < unit.entries.size(); ++i) {
    const FamilyEntry& entry = unit.entries[i];
    const int at = static_cast<int>(i);
    const std::string which = Ordinal(i);
    if (Trim(entry.text).empty()) return MakeProblem("请写" + which + "英文单词。", "empty text", at);
    if (const std::string foreign = FirstForeignCharacter(entry.text); !foreign.empty()) {
      // Bytes that are not UTF-8 are described in words, so that they don't end up in the sentence
      // shown.
      const std::string shown = CharacterCount(foreign) < 0 ? "不能识别的字符" : ShownCharacter(foreign);
      return MakeProblem(which + "单词里有" + shown + "，只能写英文字母。", "not English", at);
    }
    // Only ASCII characters get this far, so the count equals the byte count and cannot be -1.
    if (CharacterCount(entry.text) > kMaxEntryLetters)
      return MakeProblem(which + "单词太长了，最多" + std::to_string(kMaxEntryLetters) + "个字母。",
                         "long text", at);
    const std::vector<std::string> words = SplitWords(entry.text);
    if (words.empty()) return MakeProblem(which + "单词里没有字母。", "no letters", at);
    // Entries are compared by their split words, not by their raw text. Each entry that passes
    // adds one element to `seen`, so k is also the index of the earlier entry named in the
    // message.
    for (size_t k = 0; k < seen.size(); ++k) {
      if (seen[k] == words)
        return MakeProblem(which + "单词和" + Ordinal(k) + "一样了，请换一个。", "duplicate phrase", at);
    }
    seen.push_back(words);
    const int64_t meaningLength = CharacterCount(entry.meaning);
    if (Trim(entry.meaning).empty())
      return MakeProblem("请写" + which + "单词的中文意思。", "empty meaning", at);
    if (meaningLength < 0 || HasControl(entry.meaning))
      return MakeProblem(which + "单词的中文意思里有不能用的字符。", "bad meaning", at);
    if (meaningLength > kMaxMeaningChars)
      return MakeProblem(which + "单词的中文意思太长了，最多" + std::to_string(kMaxMeaningChars) + "个字。",
                         "long meaning", at);
    if (entry.picture.empty()) return MakeProblem("请给" + which + "单词选一张图。", "no picture", at);
    if (!pictures.Has(entry.picture))
      return MakeProblem("没有找到" + which + "单词的图，请重新选一张。", "unknown picture: " + entry.picture,
                         at);
  }
  return Done{};
}

}  // namespace pelutiko
