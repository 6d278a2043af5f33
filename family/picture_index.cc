/*
 * Holds the pictures a parent can search, each with English and Chinese keywords. Parse builds the
 * index of the drawn pictures, and AddIcons may then add library icons under prefixed names, after
 * which Search offers those instead. Search ranks each offered picture against the query and
 * returns the names best first. Keywords and queries go through the same lowering, so they can be
 * compared directly.
 */
#include "family/picture_index.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include <nlohmann/json.hpp>

#include "common/text_file.h"
#include "common/text_helpers.h"
#include "family/icon_set.h"

namespace pelutiko {

namespace {

std::string Lower(std::string text) {
  // The cast matters for Chinese text: its UTF-8 bytes can be negative as char, which tolower does
  // not accept.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Status ReadKeywords(const std::string& name, const nlohmann::json& value, PictureKeywords& keywords) {
  // The order of each list is kept because Rank treats the first keyword as the picture's main
  // word. An empty list is allowed, a missing one is not.
  for (auto [key, list] : {std::pair{"en", &keywords.english}, std::pair{"zh", &keywords.chinese}}) {
    if (!value.is_object() || !value.contains(key) || !value[key].is_array())
      return Fail("picture '" + name + "' needs \"en\" and \"zh\" lists");
    for (const nlohmann::json& word : value[key]) {
      if (!word.is_string()) return Fail("picture '" + name + "' has a keyword that is not text");
      list->push_back(Lower(word.get<std::string>()));
    }
  }
  return {};
}

// Names become file names in the course's movies.
const std::regex& NameRule() {
  // One to 64 characters and no colon, so a drawn picture's name cannot clash with a prefixed icon
  // name.
  static const std::regex kName("[a-z0-9][a-z0-9-]{0,63}");
  return kName;
}

// 0 best; -1 no match.
int Rank(const std::string& wanted, const std::string& name, const PictureKeywords& keywords) {
  // Without a colon, find gives npos, and npos + 1 wraps to 0, so a drawn picture's name is kept
  // whole.
  const std::string bare = name.substr(name.find(':') + 1);
  if (wanted == bare || (!keywords.english.empty() && keywords.english.front() == wanted) ||
      (!keywords.chinese.empty() && keywords.chinese.front() == wanted))
    return 0;
  // The name gives a first rank: 2 if it begins with the query, 3 if it only contains it. For
  // "apple", "red-apple" gets 3; a keyword "red apple" then improves that to 2, since the match
  // begins a word.
  int rank = bare.find(wanted) == std::string::npos ? -1 : (bare.rfind(wanted, 0) == 0 ? 2 : 3);
  for (const auto* list : {&keywords.english, &keywords.chinese}) {
    for (const std::string& keyword : *list) {
      // Rank 0 is already ruled out, so no later keyword can beat an exact match.
      if (keyword == wanted) return 1;
      const size_t at = keyword.find(wanted);
      if (at == std::string::npos) continue;
      const bool starts = at == 0 || keyword[at - 1] == ' ';
      // The test for -1 is needed because std::min would keep -1 and lose the match.
      rank = rank < 0 ? (starts ? 2 : 3) : std::min(rank, starts ? 2 : 3);
    }
  }
  return rank;
}

}  // namespace

Result<PictureIndex> PictureIndex::Parse(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Fail("the picture index is not a JSON object");
  PictureIndex index;
  for (const auto& [name, value] : json.items()) {
    if (!std::regex_match(name, NameRule())) return Fail("the picture index has a bad name '" + name + "'");
    PictureKeywords keywords;
    if (Status read = ReadKeywords(name, value, keywords); !read) return Fail(read.reason());
    index.pictures_[name] = std::move(keywords);
  }
  return index;
}

Result<PictureIndex> PictureIndex::Load(const std::string& path) {
  const auto text = ReadTextInput(path, uint64_t{4} << 20);
  if (!text) return Fail(text.reason());
  return Parse(*text);
}

Status PictureIndex::AddIcons(const std::string& text, const IconSet& icons) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("icons") || !json["icons"].is_array())
    return Fail("the icon index is not an object with an \"icons\" list");
  // Icons are gathered apart and merged at the end, so a failure halfway leaves the index as it
  // was.
  std::map<std::string, PictureKeywords> added;
  for (const nlohmann::json& icon : json["icons"]) {
    if (!icon.is_object() || !icon.contains("name") || !icon["name"].is_string())
      return Fail("the icon index has an icon without a name");
    const std::string name = icon["name"].get<std::string>();
    if (!std::regex_match(name, NameRule())) return Fail("the icon index has a bad name '" + name + "'");
    PictureKeywords keywords;
    if (Status read = ReadKeywords(name, icon, keywords); !read) return Fail(read.reason());
    // An icon the installed set lacks could not be copied into a unit.
    if (icons.Find(name)) added[kIconPrefix + name] = std::move(keywords);
  }
  if (added.empty()) return Fail("the icon index names no icon of the icon set");
  // Pictures already in the index stay there, but Search passes over them from now on. This must
  // come before the merge, or the new icons would be hidden too.
  for (auto& [name, keywords] : pictures_) keywords.offered = false;
  pictures_.merge(added);
  return {};
}

Status PictureIndex::LoadIcons(const std::string& path, const IconSet& icons) {
  const auto text = ReadTextInput(path, uint64_t{16} << 20);
  if (!text) return Fail(text.reason());
  return AddIcons(*text, icons);
}

std::vector<std::string> PictureIndex::Search(const std::string& query) const {
  const std::string wanted = Lower(std::string(Trim(query, " \t")));
  std::vector<std::pair<int, const std::string*>> found;
  for (const auto& [name, keywords] : pictures_) {
    if (!keywords.offered) continue;
    // An empty query matches everything at the same rank, so shorter names simply come first.
    const int rank = wanted.empty() ? 3 : Rank(wanted, name, keywords);
    if (rank >= 0) found.emplace_back(rank, &name);
  }
  // Equal ranks go by length, then by alphabet: for "ca", "car" comes before "cat", and both
  // before "candle". Names are unique, so the order is the same each time.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second->size() != b.second->size()) return a.second->size() < b.second->size();
    return *a.second < *b.second;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const auto& [rank, name] : found) names.push_back(*name);
  return names;
}

}  // namespace pelutiko
