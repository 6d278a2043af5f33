/*
 * Reads an icon set from JSON and turns a single icon into a complete SVG picture. Load passes the
 * file's text to Parse, which fails as a whole at the first icon without a body. Find takes bare
 * names, so a caller with a prefixed name tests it with IsIconPicture and cuts the prefix off
 * first.
 */
#include "family/icon_set.h"

#include <nlohmann/json.hpp>

#include "common/text_file.h"

namespace pelutiko {

bool IsIconPicture(const std::string& picture) {
  // The prefix alone is no picture: it has 18 characters, so the text needs at least 19 and the
  // name left after cutting is not empty.
  return picture.size() > sizeof(kIconPrefix) - 1 && picture.compare(0, sizeof(kIconPrefix) - 1, kIconPrefix) == 0;
}

Result<IconSet> IconSet::Parse(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("icons") || !json["icons"].is_object())
    return Fail("the icon set is not an object with \"icons\"");
  const auto size = [&](const nlohmann::json& object, const char* key, int fallback) {
    const auto it = object.find(key);
    // A missing, non-integer or out-of-range size gives the fallback: an icon of width 0 takes the
    // set's width, or 16 when the set has none.
    return it != object.end() && it->is_number_integer() && *it > 0 && *it <= 4096 ? it->get<int>() : fallback;
  };
  const int width = size(json, "width", 16);
  const int height = size(json, "height", 16);
  IconSet set;
  for (const auto& [name, icon] : json["icons"].items()) {
    if (!icon.is_object() || !icon.contains("body") || !icon["body"].is_string())
      return Fail("icon '" + name + "' has no body");
    set.icons_[name] = Icon{icon["body"].get<std::string>(), size(icon, "width", width), size(icon, "height", height)};
  }
  return set;
}

Result<IconSet> IconSet::Load(const std::string& path) {
  const auto text = ReadTextInput(path, uint64_t{64} << 20);
  if (!text) return Fail(text.reason());
  return Parse(*text);
}

const Icon* IconSet::Find(const std::string& name) const {
  // The result points into the set's map and is good only while the set lives.
  const auto it = icons_.find(name);
  return it == icons_.end() ? nullptr : &it->second;
}

std::string FramedIconSvg(const Icon& icon) {
  // The frame of the course's pictures (course/movies/pictures.py): a 200x200 canvas, the tile a
  // circle of radius 96, the icon 144 wide in its middle.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">"
         "<circle cx=\"100\" cy=\"100\" r=\"96\" fill=\"#fff3c4\"/>"
         "<svg x=\"28\" y=\"28\" width=\"144\" height=\"144\" viewBox=\"0 0 " +
         std::to_string(icon.width) + " " + std::to_string(icon.height) + "\">" + icon.body + "</svg></svg>\n";
}

}  // namespace pelutiko
