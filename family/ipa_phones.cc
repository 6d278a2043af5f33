#include "family/ipa_phones.h"

#include <map>

namespace pelutiko {

namespace {

// Each phoneme with stress and length marks removed. Flaps and glottal stops are written T, as
// the dictionary writes "water" and "button"; syllabic consonants get the schwa the dictionary
// writes before them.
const std::map<std::string, std::vector<std::string>, std::less<>>& Table() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      // vowels and diphthongs
      {"i", {"IY"}},
      {"ɪ", {"IH"}},
      {"ᵻ", {"IH"}},
      {"e", {"EH"}},
      {"ɛ", {"EH"}},
      {"æ", {"AE"}},
      {"a", {"AE"}},
      {"ɐ", {"AH"}},
      {"ə", {"AH"}},
      {"ʌ", {"AH"}},
      {"ɑ", {"AA"}},
      {"ɒ", {"AA"}},
      {"ɔ", {"AO"}},
      {"o", {"OW"}},
      {"ʊ", {"UH"}},
      {"u", {"UW"}},
      {"ɚ", {"ER"}},
      {"ɝ", {"ER"}},
      {"ɜ", {"ER"}},
      {"eɪ", {"EY"}},
      {"aɪ", {"AY"}},
      {"ɔɪ", {"OY"}},
      {"aʊ", {"AW"}},
      {"oʊ", {"OW"}},
      {"əʊ", {"OW"}},
      // vowels with r and schwa
      {"ɑɹ", {"AA", "R"}},
      {"ɔɹ", {"AO", "R"}},
      {"oɹ", {"AO", "R"}},
      {"ɛɹ", {"EH", "R"}},
      {"eə", {"EH", "R"}},
      {"ɪɹ", {"IH", "R"}},
      {"ɪə", {"IH", "R"}},
      {"ʊɹ", {"UH", "R"}},
      {"ʊə", {"UH", "R"}},
      {"ɜɹ", {"ER"}},
      {"iə", {"IY", "AH"}},
      {"aɪɚ", {"AY", "ER"}},
      {"aɪə", {"AY", "AH"}},
      {"aʊɚ", {"AW", "ER"}},
      {"aʊə", {"AW", "AH"}},
      {"əl", {"AH", "L"}},
      {"n̩", {"AH", "N"}},
      {"l̩", {"AH", "L"}},
      {"m̩", {"AH", "M"}},
      // consonants
      {"p", {"P"}},
      {"b", {"B"}},
      {"t", {"T"}},
      {"d", {"D"}},
      {"k", {"K"}},
      {"ɡ", {"G"}},
      {"g", {"G"}},
      {"ɾ", {"T"}},
      {"ʔ", {"T"}},
      {"f", {"F"}},
      {"v", {"V"}},
      {"θ", {"TH"}},
      {"ð", {"DH"}},
      {"s", {"S"}},
      {"z", {"Z"}},
      {"ʃ", {"SH"}},
      {"ʒ", {"ZH"}},
      {"h", {"HH"}},
      {"x", {"K"}},
      {"tʃ", {"CH"}},
      {"dʒ", {"JH"}},
      {"m", {"M"}},
      {"n", {"N"}},
      {"ŋ", {"NG"}},
      {"l", {"L"}},
      {"ɫ", {"L"}},
      {"ɹ", {"R"}},
      {"r", {"R"}},
      {"j", {"Y"}},
      {"w", {"W"}},
      {"ʍ", {"W"}},
  };
  return table;
}

// Marks that carry no phone: primary and secondary stress, long and half-long.
constexpr std::string_view kIgnoredMarks[] = {"ˈ", "ˌ", "ː", "ˑ"};

std::string WithoutMarks(std::string_view token) {
  std::string out;
  for (size_t i = 0; i < token.size();) {
    bool skipped = false;
    for (std::string_view mark : kIgnoredMarks) {
      if (token.substr(i, mark.size()) == mark) {
        i += mark.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) out += token[i++];
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> IpaToPhones(std::string_view ipa, char separator) {
  std::vector<std::string> phones;
  size_t start = 0;
  while (start <= ipa.size()) {
    size_t end = start;
    while (end < ipa.size() && ipa[end] != separator && ipa[end] != ' ' && ipa[end] != '\n') ++end;
    const std::string token = WithoutMarks(ipa.substr(start, end - start));
    start = end + 1;
    if (token.empty()) continue;
    const auto found = Table().find(token);
    if (found == Table().end()) return Fail("no phone for the phoneme '" + token + "'");
    for (const std::string& phone : found->second) {
      // "ruler" comes as ɹ_ˈuː_l_ɚ_ɹ: the r after an r-coloured vowel is that vowel's.
      if (phone == "R" && !phones.empty() && phones.back() == "ER" && found->second.size() == 1) continue;
      phones.push_back(phone);
    }
  }
  if (phones.empty()) return Fail("no phonemes");
  return phones;
}

}  // namespace pelutiko
