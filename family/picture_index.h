#pragma once
// The pictures a parent can give a word, with English and Chinese keywords to find them by:
// - the course's picture library (icon names with the library's prefix, "fluent-emoji-flat:cat"),
//   from the library's index.json: {"icons": [{"name": "cat", "en": [...], "zh": [...]}, ...]};
// - the course's own drawn pictures (plain names, the file pictures/<name>.svg of the course), from
//   picture-keywords.json: {"cat": {"en": ["cat", "kitten"], "zh": ["猫", "小猫"]}, ...}. Once the
//   library is added they are no longer offered by the search, but units saved with them still
//   open.
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace pelutiko {

class IconSet;

struct PictureKeywords {
  std::vector<std::string> english;  // lower case
  std::vector<std::string> chinese;
  bool offered = true;  // found by Search
};

class PictureIndex {
 public:
  // The course's drawn pictures.
  static Result<PictureIndex> Parse(const std::string& json);
  static Result<PictureIndex> Load(const std::string& path);

  // Adds the library's icons that `icons` holds, from the library's index; from then on only they
  // are offered by Search.
  Status AddIcons(const std::string& indexJson, const IconSet& icons);
  Status LoadIcons(const std::string& indexPath, const IconSet& icons);

  bool Has(const std::string& name) const { return pictures_.count(name) != 0; }
  // Names of offered pictures whose name or a keyword contains `query` (English without regard to
  // case, Chinese as typed), best first: the picture's own first keyword (or name) equal to the
  // query, then any keyword equal to it, then a keyword or word of one starting with it, then the
  // rest; within each, shorter names first. Every offered name for an empty query.
  std::vector<std::string> Search(const std::string& query) const;
  const std::map<std::string, PictureKeywords>& Pictures() const { return pictures_; }

 private:
  std::map<std::string, PictureKeywords> pictures_;
};

}  // namespace pelutiko
