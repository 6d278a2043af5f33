/*
 * Converts a unit to JSON and back. Optional pronunciations are written as a one-element array
 * holding the phones joined by spaces, and the parser accepts only that shape. Parsing is all or
 * nothing: a missing or mistyped field gives one and the same problem, never a partly filled unit.
 * Only the structure is checked here, not lengths or characters.
 */
#include "family/family_unit.h"

#include <sstream>

#include <nlohmann/json.hpp>

namespace pelutiko {

std::string FamilyUnitJson(const FamilyUnit& unit) {
  // ordered_json keeps keys in the order they are added, so the name comes first in the file.
  nlohmann::ordered_json json;
  json["name"] = unit.name;
  json["phrases"] = nlohmann::ordered_json::array();
  for (const FamilyEntry& entry : unit.entries)
    json["phrases"].push_back({{"text", entry.text}, {"meaning", entry.meaning}, {"picture", entry.picture}});
  if (!unit.extraPronunciations.empty()) {
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    for (const auto& [word, phones] : unit.extraPronunciations) {
      std::string joined;
      // {"a", "b"} becomes "a b", which the parser splits again at the space; a phone must
      // therefore contain no blanks.
      for (const std::string& phone : phones) joined += (joined.empty() ? "" : " ") + phone;
      extra[word] = nlohmann::ordered_json::array({joined});
    }
    json["extraPronunciations"] = extra;
  }
  // dump throws if a string is not valid UTF-8.
  return json.dump(1) + "\n";
}

Outcome<FamilyUnit> ParseFamilyUnitJson(const std::string& text) {
  const Problem broken = MakeProblem("这个单元的文件坏了。", "unit.json is not a family unit");
  // The false turns exceptions off: malformed text gives a discarded value, tested next.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  // Each contains must precede its lookup, because operator[] on a const object requires the key
  // to exist.
  if (json.is_discarded() || !json.is_object() || !json.contains("name") || !json["name"].is_string() ||
      !json.contains("phrases") || !json["phrases"].is_array())
    return broken;
  FamilyUnit unit;
  unit.name = json["name"].get<std::string>();
  for (const nlohmann::json& phrase : json["phrases"]) {
    if (!phrase.is_object()) return broken;
    FamilyEntry entry;
    // Pairs each key with the field it fills, so one check covers all three.
    for (auto [key, field] : {std::pair{"text", &entry.text}, std::pair{"meaning", &entry.meaning},
                              std::pair{"picture", &entry.picture}}) {
      if (!phrase.contains(key) || !phrase[key].is_string()) return broken;
      *field = phrase[key].get<std::string>();
    }
    unit.entries.push_back(std::move(entry));
  }
  if (json.contains("extraPronunciations")) {
    const nlohmann::json& extra = json["extraPronunciations"];
    if (!extra.is_object()) return broken;
    for (const auto& [word, list] : extra.items()) {
      if (!list.is_array() || list.size() != 1 || !list[0].is_string()) return broken;
      std::istringstream in(list[0].get<std::string>());
      std::vector<std::string> phones;
      for (std::string phone; in >> phone;) phones.push_back(phone);
      // An empty or blank string yields no phones and counts as broken.
      if (phones.empty()) return broken;
      unit.extraPronunciations[word] = std::move(phones);
    }
  }
  return unit;
}

}  // namespace pelutiko
