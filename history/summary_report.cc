#include "history/summary_report.h"

#include <cstdio>

namespace pelutiko {

namespace {

std::string Minutes(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld min", static_cast<long long>((seconds + 30) / 60));
  return text;
}

}  // namespace

nlohmann::json SummaryJson(const ProgressSummary& summary) {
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
  return SummaryJson(summary).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SummaryText(const ProgressSummary& summary) {
  std::string text = "user " + summary.user + ": " + std::to_string(summary.answers) + " answers, " +
                     std::to_string(summary.sessions) + " practices, " + Minutes(summary.seconds) + "\n";
  text += "last " + std::to_string(summary.days.size()) + " days:\n";
  for (const PracticeDay& d : summary.days) {
    if (d.seconds == 0 && d.answers == 0) continue;
    text += "  " + d.date + "  " + Minutes(d.seconds) + ", " + std::to_string(d.answers) + " answers\n";
  }
  for (const UnitProgress& u : summary.units) {
    text += "unit " + u.unit + ": " + std::to_string(u.answers) + " answers on " +
            std::to_string(u.days.size()) + " days\n";
    for (const PhraseProgress& p : u.phrases) {
      text += "  " + std::to_string(p.index) + " " + p.text + ": best " + std::to_string(p.best) + ", last " +
              std::to_string(p.last) + ", " + std::to_string(p.answers) + " answers";
      if (!p.missed.empty()) {
        text += ", missed";
        for (const MissedWord& m : p.missed) text += " " + m.word + " (" + std::to_string(m.count) + ")";
      }
      text += "\n";
    }
  }
  return text;
}

}  // namespace pelutiko
