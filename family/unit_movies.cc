/*
 * Builds the lesson and practice pages of a unit as HTML strings, without touching a file. Each
 * movie function walks the entries in order, appends one section per entry, adds a finish frame
 * and hands the whole body to Page, which wraps it with the style sheet and scripts. An entry's
 * position ties the parts together: the same index goes into data-phrase, data-say, the sound path
 * and a copied icon's path, so the pages fit only the sounds and pictures numbered in the same
 * order. Texts and titles are escaped on the way in, while the button helpers take finished
 * markup.
 */
#include "family/unit_movies.h"

#include <string_view>

#include "family/icon_set.h"

namespace pelutiko {

namespace {

// A relative address, so it resolves beside the movie; it must match the path that PromptFileName
// gives the saved prompt.
std::string Sound(size_t index) { return "sounds/" + std::to_string(index) + ".wav"; }

// The course's settings of its movies (course/movies/settings.json), as its own units have them.
constexpr int kQuietSeconds = 12;
// When false, PromptAudio returns nothing and both movies are built without the instruction audio
// elements.
constexpr bool kSpokenInstructions = true;
// The instructions a practice and a lesson can say aloud (course:sounds/prompts/<name>.wav).
constexpr const char* kPracticePrompts[] = {"how", "stars0", "stars1", "stars2", "stars3", "unheard", "finish"};
constexpr const char* kLessonPrompts[] = {"lesson-done"};

// N is deduced from the array, so a name added to either prompt list gets its audio element with
// no count to update. The names go into the markup unescaped and must be plain file-name words.
template <size_t N>
std::string PromptAudio(const char* const (&names)[N]) {
  if (!kSpokenInstructions) return {};
  std::string audio = "\n";
  for (const char* name : names) {
    audio += "<audio preload=\"auto\" data-prompt=\"" + std::string(name) + "\" src=\"course:sounds/prompts/" +
             name + ".wav\"></audio>";
  }
  return audio;
}

std::string HomeButton() {
  return "<button class=\"home\" data-command=\"closeAll\" title=\"回首页\">"
         "<img src=\"course:icons/home.svg\" alt=\"\"><span>回首页</span></button>";
}

// Nothing is escaped here: attributes must be complete name and value markup, and label must be
// ready for HTML. The colour may hold several classes, as "blue unseen" does in the practice.
std::string Pill(std::string_view colour, std::string_view icon, std::string_view label,
                 const std::string& attributes) {
  return "<button class=\"pill " + std::string(colour) + "\" " + attributes + "><img src=\"course:icons/" +
         std::string(icon) + ".svg\" alt=\"\"><span>" + std::string(label) + "</span></button>";
}

// The title comes in as plain text and is escaped here, but body and attributes are already
// markup. The attributes follow the closing quote of the class directly, so they must start with a
// space, as the practice's quiet seconds do.
std::string Page(const std::string& title, std::string_view bodyClass, const std::string& body,
                 std::string_view script, const std::string& attributes = {}) {
  // The scripts are plain elements at the end of the body, so they run in order, course.js first,
  // once the frames have been parsed.
  return "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         HtmlEscape(title) +
         "</title>\n<link rel=\"stylesheet\" href=\"course:course.css\">\n</head>\n<body class=\"" +
         std::string(bodyClass) + "\"" + attributes + ">\n" + body +
         "\n<script src=\"course:course.js\"></script>\n<script src=\"course:" + std::string(script) +
         "\"></script>\n</body>\n</html>\n";
}

std::string Strip(const FamilyUnit& unit) {
  std::string strip;
  for (size_t i = 0; i < unit.entries.size(); ++i)
    strip += "<img src=\"" + FamilyPictureAddress(unit.entries[i], i) + "\" alt=\"\">";
  return strip;
}

// Takes the plain title; one that was already escaped would show its entities as text.
std::string Header(const std::string& title) {
  return "<header class=\"top\">" + HomeButton() + "<h1 class=\"movie-title\">" + HtmlEscape(title) +
         "</h1></header>\n";
}

// Characters of UTF-8 text, as the course's generator counts them.
size_t Characters(const std::string& text) {
  size_t count = 0;
  // UTF-8 continuation bytes look like 10xxxxxx, so the mask leaves 0x80 for them and they add
  // nothing. The two bytes of "é", C3 A9, mask to C0 and 80 and count as 1.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::string FamilyPictureFileName(size_t index) { return "pictures/" + std::to_string(index) + ".svg"; }

// The index matters only for a library icon: entry 2 gives pictures/2.svg, while a course picture
// named cat gives course:pictures/cat.svg at any place.
std::string FamilyPictureAddress(const FamilyEntry& entry, size_t index) {
  return IsIconPicture(entry.picture) ? FamilyPictureFileName(index) : "course:pictures/" + entry.picture + ".svg";
}

// Working byte by byte is enough for UTF-8, because the bytes of a multi-byte character are all
// 0x80 or above and match none of these cases. Call it once per text: a second pass would escape
// the ampersands of the first.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FamilyLessonMovie(const FamilyUnit& unit) {
  const std::string title = std::string(kFamilyTopic) + " · " + unit.name + " · 学一学";
  const size_t count = unit.entries.size();
  std::string frames;
  for (size_t i = 0; i < count; ++i) {
    const FamilyEntry& entry = unit.entries[i];
    const std::string index = std::to_string(i);
    // The first card gets a spacer in place of the back button, so the pager has three items on
    // every card.
    const std::string back =
        i > 0 ? Pill("blue", "back", "上一个", "data-goto=\"" + std::to_string(i - 1) + "\"")
              : "<span class=\"pill-space\"></span>";
    // With three entries, cards 0 and 1 lead to 1 and 2, and card 2 changes its label and leads to
    // 3, the finish frame.
    const std::string forward = Pill("green", "next", i + 1 < count ? "下一个" : "学完啦",
                                     "data-goto=\"" + std::to_string(i + 1) + "\"");
    std::string dots;
    for (size_t k = 0; k < count; ++k) dots += k == i ? "<i class=\"on\"></i>" : "<i></i>";
    // Length is counted in characters with spaces: "good morning" has 12 and stays normal, "ice
    // cream sundae" has 16 and gets the long class.
    frames += "<section class=\"frame card-frame\" data-phrase=\"" + index +
              "\">\n  <div class=\"flashcard\">\n" + "    <button class=\"picture-button\" data-say=\"" +
              index + "\" title=\"再听一遍\"><img class=\"picture\" src=\"" + FamilyPictureAddress(entry, i) + "\" alt=\"" +
              HtmlEscape(entry.text) + "\"></button>\n    <div class=\"phrase" +
              (Characters(entry.text) > 14 ? " long" : "") + "\">" + HtmlEscape(entry.text) +
              "</div>\n    <div class=\"meaning\">" + HtmlEscape(entry.meaning) + "</div>\n  </div>\n" +
              "  <audio preload=\"auto\" data-phrase=\"" + index + "\" src=\"" + Sound(i) + "\"></audio>\n" +
              "  <div class=\"pager\">" + back +
              Pill("yellow", "speaker", "听一听", "data-say=\"" + index + "\"") + forward +
              "</div>\n  <div class=\"dots\">" + dots + "</div>\n</section>\n";
  }
  // This must directly follow the cards, because the last card's forward button reaches it by
  // number.
  frames +=
      "<section class=\"frame finish-frame\">\n  <h2 class=\"cheer\">学完啦！真棒！</h2>\n  <div class=\"strip\">" +
      Strip(unit) + "</div>\n  <div class=\"pager\">" + Pill("blue", "again", "再学一遍", "data-goto=\"0\"") +
      Pill("pink", "microphone", "说一说", "data-then-family-practice=\"\" data-command=\"closeAll\"") +
      Pill("green", "home", "回首页", "data-command=\"closeAll\"") + "</div>\n</section>";
  return Page(title, "lesson", Header(title) + frames + PromptAudio(kLessonPrompts), "lesson.js");
}

// Puts out a start frame, one ask frame per entry and a finish frame. Unlike the lesson's, its
// buttons carry no frame numbers, so moving between frames is left to practice.js.
std::string FamilyPracticeMovie(const FamilyUnit& unit) {
  const std::string title = std::string(kFamilyTopic) + " · " + unit.name + " · 说一说";
  std::string frames =
      "<section class=\"frame start-frame\">\n  <div class=\"strip\">" + Strip(unit) +
      "</div>\n  <p class=\"hint\">准备好了吗？按“开始”。<br>话筒有问题时，可以先试一试。</p>\n"
      "  <div class=\"pager\">" +
      Pill("blue", "microphone", "试一试话筒", "id=\"mic-test\"") +
      Pill("green", "next", "开始", "id=\"begin\"") +
      "</div>\n  <p class=\"hint\" id=\"mic-state\" role=\"status\"></p>\n</section>\n";
  // Filled in the same loop as the ask frames but placed in the finish frame; each tile repeats
  // its entry's data-phrase so the two can be matched.
  std::string results;
  for (size_t i = 0; i < unit.entries.size(); ++i) {
    const FamilyEntry& entry = unit.entries[i];
    const std::string index = std::to_string(i);
    std::string words;
    size_t start = 0;
    // Each word gets its own span, and the spaces are dropped. For "red cat", end is 3, then start
    // is 4 and end becomes 7, and start 8 ends the loop. Leading or doubled spaces give end equal
    // to start and make no span.
    while (start < entry.text.size()) {
      size_t end = entry.text.find(' ', start);
      if (end == std::string::npos) end = entry.text.size();
      if (end > start)
        words += "<span class=\"w\">" + HtmlEscape(entry.text.substr(start, end - start)) + "</span>";
      start = end + 1;
    }
    // The limit is 12 here, not the lesson's 14, so "good afternoon" with 14 characters is long
    // only in the practice. The recording button is written out because Pill would give it the
    // pill class.
    frames += "<section class=\"frame ask-frame\" data-phrase=\"" + index + "\">\n  <div class=\"ask\">\n" +
              "    <button class=\"picture-button\" data-say=\"" + index +
              "\" title=\"再听一遍\"><img class=\"picture\" src=\"" + FamilyPictureAddress(entry, i) + "\" alt=\"" +
              HtmlEscape(entry.text) + "\"></button>\n    <div class=\"answer\">\n      <div class=\"phrase" +
              (Characters(entry.text) > 12 ? " long" : "") + "\">" + words +
              "</div>\n      <div class=\"meaning\">" + HtmlEscape(entry.meaning) +
              "</div>\n      <div class=\"stars\" aria-label=\"星星\"><i></i><i></i><i></i></div>\n"
              "      <p class=\"status\" role=\"status\"></p>\n    </div>\n  </div>\n"
              "  <audio preload=\"auto\" data-phrase=\"" +
              index + "\" src=\"" + Sound(i) + "\"></audio>\n  <div class=\"pager slots\">\n    " +
              Pill("blue unseen", "again", "再说一次", "data-again=\"\"") + "\n    " +
              Pill("yellow", "speaker", "听一听", "data-say=\"" + index + "\"") +
              "\n    <button class=\"mic\" data-record=\"" + index +
              "\"><img src=\"course:icons/microphone.svg\" alt=\"\"><span>说一说</span></button>\n    " +
              Pill("green unseen", "next", "下一个", "data-next=\"\"") + "\n  </div>\n</section>\n";
    results += "<div class=\"result\" data-phrase=\"" + index + "\"><img src=\"" + FamilyPictureAddress(entry, i) +
               "\" alt=\"\"><div class=\"stars small\"><i></i><i></i><i></i></div></div>";
  }
  frames +=
      "<section class=\"frame finish-frame\">\n  <h2 class=\"cheer\">说完啦！你真棒！</h2>\n  <div class=\"results\">" +
      results + "</div>\n  <div class=\"pager\">" + Pill("blue", "again", "再说一遍", "id=\"restart\"") +
      Pill("green", "home", "回首页", "data-command=\"closeAll\"") + "</div>\n</section>";
  return Page(title, "practice", Header(title) + frames + PromptAudio(kPracticePrompts), "practice.js",
              " data-quiet-seconds=\"" + std::to_string(kQuietSeconds) + "\"");
}

}  // namespace pelutiko
