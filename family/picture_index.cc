#include "family/picture_index.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include <nlohmann/json.hpp>

#include "common/text_file.h"
#include "common/text_helpers.h"

namespace pelutiko {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Result<PictureIndex> PictureIndex::Parse(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Fail("the picture index is not a JSON object");
  // Names become file names in the course's movies.
  static const std::regex kName("[a-z0-9][a-z0-9-]{0,63}");
  PictureIndex index;
  for (const auto& [name, value] : json.items()) {
    if (!std::regex_match(name, kName)) return Fail("the picture index has a bad name '" + name + "'");
    PictureKeywords keywords;
    for (auto [key, list] : {std::pair{"en", &keywords.english}, std::pair{"zh", &keywords.chinese}}) {
      if (!value.is_object() || !value.contains(key) || !value[key].is_array())
        return Fail("picture '" + name + "' needs \"en\" and \"zh\" lists");
      for (const nlohmann::json& word : value[key]) {
        if (!word.is_string()) return Fail("picture '" + name + "' has a keyword that is not text");
        list->push_back(Lower(word.get<std::string>()));
      }
    }
    index.pictures_[name] = std::move(keywords);
  }
  return index;
}

Result<PictureIndex> PictureIndex::Load(const std::string& path) {
  const auto text = ReadTextInput(path, uint64_t{4} << 20);
  if (!text) return Fail(text.reason());
  return Parse(*text);
}

std::vector<std::string> PictureIndex::Search(const std::string& query) const {
  const std::string wanted = Lower(std::string(Trim(query, " \t")));
  std::vector<std::string> exact, partial;
  for (const auto& [name, keywords] : pictures_) {
    bool equal = wanted == name, contains = name.find(wanted) != std::string::npos;
    for (const auto* list : {&keywords.english, &keywords.chinese}) {
      for (const std::string& keyword : *list) {
        equal = equal || keyword == wanted;
        contains = contains || keyword.find(wanted) != std::string::npos;
      }
    }
    if (equal && !wanted.empty()) {
      exact.push_back(name);
    } else if (contains) {
      partial.push_back(name);
    }
  }
  exact.insert(exact.end(), partial.begin(), partial.end());
  return exact;
}

}  // namespace pelutiko
