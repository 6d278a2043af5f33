/*
 * Turns a ProgressSummary into JSON for programs or into plain text for a terminal. Both only
 * format: the order and limits of the lists are taken from the summary as they are. The two treat
 * stored texts differently: SummaryJson passes them on unchanged and leaves bad bytes to whoever
 * dumps the JSON, while SummaryText sends each user name, unit, phrase and word through Shown.
 */
#include "history/summary_report.h"

#include <cstdio>
#include <string_view>

namespace pelutiko {

namespace {

// 89 seconds give "1 min" and 90 give "2 min"; anything under 30 gives "0 min".
std::string Minutes(int64_t seconds) {
  // Rounded to the nearest minute without adding to `seconds`, which may be the largest value.
  const int64_t minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(minutes));
  return text;
}

// The length of the UTF-8 sequence at the start of `text`, or 0 if it is not one.
size_t Utf8Length(std::string_view text) {
  // Reads the first byte at once, so `text` must not be empty; the loop in Shown guarantees that.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = lead < 0x80             ? 1
                  : (lead & 0xe0) == 0xc0 ? 2
                  : (lead & 0xf0) == 0xe0 ? 3
                  : (lead & 0xf8) == 0xf0 ? 4
                                          : 0;
  // The size is checked before any further byte is read. Leads 0xc0 and 0xc1 could only encode
  // ASCII in two bytes, and leads above 0xf4 lie beyond U+10FFFF.
  if (length == 0 || length > text.size() || (length == 2 && lead < 0xc2) || (length == 4 && lead > 0xf4))
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
  }
  // After 0xe0 a second byte below 0xa0 would be an overlong form; after 0xed one from 0xa0 up
  // would be a UTF-16 surrogate.
  if (length == 3 && ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) >= 0xa0))) return 0;
  // The same for four bytes: below 0x90 after 0xf0 is overlong, and 0x90 or more after 0xf4
  // exceeds U+10FFFF.
  if (length == 4 && ((lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90))) return 0;
  return length;
}

// A text from the file as a terminal can show it safely: control characters (C0, DEL and C1),
// bytes that are not UTF-8 and the backslash are written as \xNN (C1 as \u00NN), so stored escape
// sequences can neither drive the terminal nor start a line of their own.
std::string Shown(std::string_view text) {
  std::string shown;
  char code[8];
  while (!text.empty()) {
    const size_t length = Utf8Length(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    // The backslash is escaped as well, so a stored text that spells out "\x1b" appears as
    // "\x5cx1b" and cannot be taken for an escaped control byte.
    if (length == 1 && lead >= 0x20 && lead != 0x7f && lead != '\\') {
      shown += text[0];
    } else if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0) {
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(text[1]));
      shown += code;
    } else if (length > 1) {
      shown.append(text.substr(0, length));
    } else {
      // Reached for an ASCII control, the backslash or an invalid sequence. Only one byte is
      // consumed, so valid text after a broken lead survives: e2 41 becomes "\xe2A".
      std::snprintf(code, sizeof code, "\\x%02x", lead);
      shown += code;
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace

nlohmann::json SummaryJson(const ProgressSummary& summary) {
  // Created as an array explicitly, because a default json value is null and an empty list would
  // then be written as null instead of []. The same holds for the other lists below.
  nlohmann::json days = nlohmann::json::array();
  for (const PracticeDay& d : summary.days) {
    days.push_back({{"date", d.date}, {"seconds", d.seconds}, {"answers", d.answers}});
  }
  nlohmann::json units = nlohmann::json::array();
  for (const UnitProgress& u : summary.units) {
    nlohmann::json phrases = nlohmann::json::array();
    for (const PhraseProgress& p : u.phrases) {
      nlohmann::json missed = nlohmann::json::array();
      for (const MissedWord& m : p.missed) missed.push_back({{"word", m.word}, {"count", m.count}});
      phrases.push_back({{"index", p.index},
                         {"text", p.text},
                         {"answers", p.answers},
                         {"best", p.best},
                         {"last", p.last},
                         {"lastTime", p.lastTimeMs},
                         {"missed", missed}});
    }
    nlohmann::json trend = nlohmann::json::array();
    for (const UnitDay& d : u.days) {
      trend.push_back({{"date", d.date}, {"mean", d.meanScore}, {"answers", d.answers}});
    }
    units.push_back({{"unit", u.unit}, {"answers", u.answers}, {"phrases", phrases}, {"days", trend}});
  }
  return {{"user", summary.user},
          {"today", summary.today},
          {"answers", summary.answers},
          {"sessions", summary.sessions},
          {"seconds", summary.seconds},
          {"days", days},
          {"units", units}};
}

std::string SummaryJsonText(const ProgressSummary& summary) {
  // -1 writes everything on one line. The "replace" handler substitutes bytes that are not UTF-8,
  // where the default would throw.
  return SummaryJson(summary).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SummaryText(const ProgressSummary& summary) {
  std::string text = "user " + Shown(summary.user) + ": " + std::to_string(summary.answers) + " answers, " +
                     std::to_string(summary.sessions) + " practices, " + Minutes(summary.seconds) + "\n";
  text += "last " + std::to_string(summary.days.size()) + " days:\n";
  for (const PracticeDay& d : summary.days) {
    // Days without practice are left out of the listing, although the heading above counts them.
    if (d.seconds == 0 && d.answers == 0) continue;
    text += "  " + d.date + "  " + Minutes(d.seconds) + ", " + std::to_string(d.answers) + " answers\n";
  }
  for (const UnitProgress& u : summary.units) {
    // u.days holds each date with an answer in this unit, so this count can exceed the number of
    // days in the heading.
    text += "unit " + Shown(u.unit) + ": " + std::to_string(u.answers) + " answers on " +
            std::to_string(u.days.size()) + " days\n";
    for (const PhraseProgress& p : u.phrases) {
      text += "  " + std::to_string(p.index) + " " + Shown(p.text) + ": best " + std::to_string(p.best) +
              ", last " + std::to_string(p.last) + ", " + std::to_string(p.answers) + " answers";
      if (!p.missed.empty()) {
        text += ", missed";
        for (const MissedWord& m : p.missed)
          text += " " + Shown(m.word) + " (" + std::to_string(m.count) + ")";
      }
      text += "\n";
    }
  }
  return text;
}

}  // namespace pelutiko
