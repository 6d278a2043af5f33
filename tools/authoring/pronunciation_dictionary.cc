/*
 * Reads pronunciations from text and looks them up by word. LoadPronunciationDictionary fills the
 * map line by line, and SplitWords cuts a phrase into lower-case words that Pronounce can look up
 * one at a time. The lookup is exact and loading keeps the case of the file, so entries must be
 * lower case to be found.
 */
#include "tools/authoring/pronunciation_dictionary.h"

#include <cctype>
#include <set>
#include <sstream>

#include "common/text_file.h"

namespace pelutiko {

// The set removes duplicates and fixes the order, so the result does not depend on the order of
// the file.
std::vector<std::string> PronunciationDictionary::Phones() const {
  std::set<std::string> phones;
  for (const auto& [word, prons] : words) {
    for (const auto& pron : prons) phones.insert(pron.begin(), pron.end());
  }
  return {phones.begin(), phones.end()};
}

Result<PronunciationDictionary> LoadPronunciationDictionary(const std::string& path) {
  const auto text = ReadTextInput(path);
  if (!text) return Fail("cannot read the pronunciation dictionary " + text.reason());
  std::istringstream in(*text);
  PronunciationDictionary dictionary;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::istringstream fields(line);
    std::string word;
    if (!(fields >> word)) continue;
    // Alternatives share one key: "read(2)" becomes "read", and its phones are appended after
    // those already held.
    if (const size_t open = word.find('('); open != std::string::npos && word.back() == ')')
      word.resize(open);
    std::vector<std::string> phones;
    for (std::string phone; fields >> phone;) phones.push_back(phone);
    if (phones.empty())
      return Fail(path + ":" + std::to_string(lineNumber) + ": the word '" + word + "' has no phones");
    dictionary.words[word].push_back(std::move(phones));
  }
  if (dictionary.words.empty()) return Fail(path + " holds no pronunciations");
  return dictionary;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    // The cast matters because std::isalpha and std::tolower are undefined for negative char
    // values.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

Result<std::vector<std::vector<std::string>>> Pronounce(const PronunciationDictionary& dictionary,
                                                        const std::string& word) {
  const auto found = dictionary.words.find(word);
  if (found == dictionary.words.end()) return Fail("the pronunciation dictionary has no word '" + word + "'");
  return found->second;
}

}  // namespace pelutiko
