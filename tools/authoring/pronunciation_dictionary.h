#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace pelutiko {

// A CMU-style pronunciation dictionary: "word PH1 PH2 ..." a line, alternatives as
// "word(2) ...". Words are lower case.
struct PronunciationDictionary {
  std::map<std::string, std::vector<std::vector<std::string>>> words;  // in file order per word

  // Sorted phone set of all pronunciations.
  std::vector<std::string> Phones() const;
};

Result<PronunciationDictionary> LoadPronunciationDictionary(const std::string& path);

// The words of a phrase or transcript: lower-cased runs of letters and apostrophes.
std::vector<std::string> SplitWords(const std::string& text);

// Every pronunciation of `word`, or a failure naming the word.
Result<std::vector<std::vector<std::string>>> Pronounce(const PronunciationDictionary& dictionary,
                                                        const std::string& word);

}  // namespace pelutiko
