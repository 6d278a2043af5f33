#pragma once
// The pictures a parent can give a word: each picture's name (its file pictures/<name>.svg in the
// course) with English and Chinese keywords, read from the course's picture-keywords.json:
//   {"cat": {"en": ["cat", "kitten"], "zh": ["猫", "小猫"]}, ...}
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace pelutiko {

struct PictureKeywords {
  std::vector<std::string> english;  // lower case
  std::vector<std::string> chinese;
};

class PictureIndex {
 public:
  static Result<PictureIndex> Parse(const std::string& json);
  static Result<PictureIndex> Load(const std::string& path);

  bool Has(const std::string& name) const { return pictures_.count(name) != 0; }
  // Names whose name or a keyword contains `query` (English without regard to case, Chinese as
  // typed), those with a keyword equal to it first, then by name; every name for an empty query.
  std::vector<std::string> Search(const std::string& query) const;
  const std::map<std::string, PictureKeywords>& Pictures() const { return pictures_; }

 private:
  std::map<std::string, PictureKeywords> pictures_;
};

}  // namespace pelutiko
