#pragma once
// The course's picture library as installed: the icon set's icons.json (Iconify's format: every
// icon's SVG body, 32x32 unless it says otherwise). A parent's picture is copied out of it into the
// unit's folder when the unit is saved or imported, framed as the course frames its pictures.
#include <string>
#include <unordered_map>

#include "common/result.h"

namespace pelutiko {

// A picture of the library in a unit's entries: the prefix and the icon's name
// ("fluent-emoji-flat:red-apple"). A plain name is one of the course's own drawn pictures.
inline constexpr char kIconPrefix[] = "fluent-emoji-flat:";

bool IsIconPicture(const std::string& picture);

struct Icon {
  std::string body;
  int width = 32;
  int height = 32;
};

class IconSet {
 public:
  static Result<IconSet> Parse(const std::string& json);
  static Result<IconSet> Load(const std::string& path);

  // Null when the set has no icon of that (bare) name.
  const Icon* Find(const std::string& name) const;
  size_t size() const { return icons_.size(); }

 private:
  std::unordered_map<std::string, Icon> icons_;
};

// The icon as a picture file of the course: the pale round tile with the icon inside.
std::string FramedIconSvg(const Icon& icon);

}  // namespace pelutiko
