/*
 * Turns per-recording phrase scores into pass or fail judgements, totals and confusion counts, and
 * renders them as a plain-text table, a JSON document or an HTML page. A score above zero is an
 * acceptance throughout, and a recording's own phrase is the one whose index equals its spoken
 * field. The renderers take the same list of units and work their figures out afresh from the
 * shared counting functions, so the formats agree and nothing is kept between calls.
 */
#include "tools/authoring/evaluation_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace pelutiko {

namespace {

// Expects a value already on the 0 to 100 scale and adds no percent sign, which the callers
// append: 2 of 3 arrives as 66.666... and gives "66.67".
std::string Percent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged. The apostrophe is not
// replaced, so the result suits element text and double-quoted attributes only.
std::string Escape(const std::string& text) {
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
      default:
        out += c;
    }
  }
  return out;
}

// Rounds for display only; acceptance is decided on the raw score, so 0.04 prints as "0.0" in a
// cell still judged as accepted.
std::string Score(float score) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", score);
  return text;
}

}  // namespace

bool Failed(const RecordingScores& r) {
  for (size_t e = 0; e < r.scores.size(); ++e) {
    const bool accepted = r.scores[e] > 0.0f;
    // With spoken 1, the scores {0, 2.5, 0} pass, while {0, 2.5, 0.3} fail at e = 2. If spoken
    // matches no index, one acceptance is enough to fail; an empty score list does not fail.
    if (accepted != (static_cast<int32_t>(e) == r.spoken)) return true;
  }
  return false;
}

// Counts score entries, not recordings: three recordings of known phrases with four scores each
// give correct 3 and wrong 9. A recording whose spoken matches no index adds to the wrong side
// only.
EvaluationTotals Totals(const UnitEvaluation& unit) {
  EvaluationTotals t;
  for (const RecordingScores& r : unit.recordings) {
    for (size_t e = 0; e < r.scores.size(); ++e) {
      if (static_cast<int32_t>(e) == r.spoken) {
        ++t.correct;
        if (r.scores[e] > 0.0f) ++t.correctAccepted;
      } else {
        ++t.wrong;
        // The negated test counts a NaN score as rejected, which agrees with Failed.
        if (!(r.scores[e] > 0.0f)) ++t.wrongRejected;
      }
    }
  }
  return t;
}

// Adds up the counts instead of averaging percentages, so larger units weigh more: 1 of 1 and 1 of
// 3 accepted give 2 of 4, or 50 %, not the mean 66.67 %.
EvaluationTotals Totals(const std::vector<UnitEvaluation>& units) {
  EvaluationTotals all;
  for (const UnitEvaluation& u : units) {
    const EvaluationTotals t = Totals(u);
    all.correct += t.correct;
    all.correctAccepted += t.correctAccepted;
    all.wrong += t.wrong;
    all.wrongRejected += t.wrongRejected;
  }
  return all;
}

std::vector<std::vector<int64_t>> ConfusionCounts(const UnitEvaluation& unit) {
  const size_t n = unit.phrases.size();
  std::vector<std::vector<int64_t>> counts(n, std::vector<int64_t>(n, 0));
  for (const RecordingScores& r : unit.recordings) {
    // Such a recording has no row in the matrix and is left out here, though its scores still
    // count in Totals.
    if (r.spoken < 0 || static_cast<size_t>(r.spoken) >= n) continue;
    // Both limits are needed because a score list may be shorter or longer than the phrase list.
    for (size_t e = 0; e < n && e < r.scores.size(); ++e) {
      if (r.scores[e] > 0.0f) ++counts[r.spoken][e];
    }
  }
  return counts;
}

// An empty list still gives the total row, with zero counts and 0.00 percentages.
std::string EvaluationText(const std::vector<UnitEvaluation>& units) {
  std::string out;
  auto line = [&](const std::string& name, const EvaluationTotals& t) {
    char text[256];
    // The strings returned by Percent live until the end of this statement, so their c_str()
    // pointers stay valid during the call.
    std::snprintf(text, sizeof text,
                  "%-10s correct accepted %6lld/%-6lld %7s %%   wrong rejected %6lld/%-6lld %7s %%\n",
                  name.c_str(), static_cast<long long>(t.correctAccepted), static_cast<long long>(t.correct),
                  Percent(t.AcceptedPercent()).c_str(), static_cast<long long>(t.wrongRejected),
                  static_cast<long long>(t.wrong), Percent(t.RejectedPercent()).c_str());
    out += text;
  };
  for (const UnitEvaluation& u : units) line(u.unit, Totals(u));
  line("total", Totals(units));
  return out;
}

std::string EvaluationJson(const std::vector<UnitEvaluation>& units, const std::string& title) {
  using nlohmann::json;
  auto totals = [](const EvaluationTotals& t) {
    return json{{"correct", t.correct},
                {"correctAccepted", t.correctAccepted},
                {"correctAcceptedPercent", t.AcceptedPercent()},
                {"wrong", t.wrong},
                {"wrongRejected", t.wrongRejected},
                {"wrongRejectedPercent", t.RejectedPercent()}};
  };
  json list = json::array();
  for (const UnitEvaluation& u : units) {
    json recordings = json::array();
    for (const RecordingScores& r : u.recordings) {
      recordings.push_back(
          {{"file", r.file}, {"spoken", r.spoken}, {"scores", r.scores}, {"failed", Failed(r)}});
    }
    list.push_back({{"unit", u.unit},
                    {"phrases", u.phrases},
                    {"totals", totals(Totals(u))},
                    {"confusion", ConfusionCounts(u)},
                    {"recordings", std::move(recordings)}});
  }
  // The replace handler puts U+FFFD in place of invalid bytes, where the default handler would
  // throw. Valid non-ASCII text is written as it is, not as escapes.
  return json{{"title", title}, {"totals", totals(Totals(units))}, {"units", std::move(list)}}.dump(
      1, ' ', false, json::error_handler_t::replace);  // file names need not be UTF-8
}

std::string EvaluationHtml(const std::vector<UnitEvaluation>& units, const std::string& title) {
  std::string h =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Escape(title) +
      "</title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin:"
      "1em 0}td,th{border:1px solid #999;padding:4px 8px;text-align:right}th{background:#eee}"
      "td.good{background:#cfc}td.bad{background:#fcc}td.text{text-align:left}</style></head><body>\n";
  h += "<h1>" + Escape(title) + "</h1>\n";
  auto totalsRow = [&](const std::string& name, const EvaluationTotals& t) {
    h += "<tr><td class=\"text\">" + Escape(name) + "</td><td>" + std::to_string(t.correctAccepted) + " / " +
         std::to_string(t.correct) + "</td><td>" + Percent(t.AcceptedPercent()) + " %</td><td>" +
         std::to_string(t.wrongRejected) + " / " + std::to_string(t.wrong) + "</td><td>" +
         Percent(t.RejectedPercent()) + " %</td></tr>\n";
  };
  h += "<table><tr><th>unit</th><th colspan=2>correct answers accepted</th><th colspan=2>wrong answers "
       "rejected</th></tr>\n";
  for (const UnitEvaluation& u : units) totalsRow(u.unit, Totals(u));
  totalsRow("total", Totals(units));
  h += "</table>\n";
  for (const UnitEvaluation& u : units) {
    h += "<h2>" + Escape(u.unit) +
         "</h2>\n<p>Recordings of each spoken phrase (rows) accepted with each phrase "
         "expected (columns).</p>\n<table><tr><th>spoken \\ expected</th>";
    for (size_t e = 0; e < u.phrases.size(); ++e)
      h += "<th>" + std::to_string(e) + " " + Escape(u.phrases[e]) + "</th>";
    h += "<th>recordings</th></tr>\n";
    const auto counts = ConfusionCounts(u);
    // Recordings per spoken phrase, filtered by the same range test as ConfusionCounts, so each
    // diagonal count can be compared with it.
    std::vector<int64_t> perPhrase(u.phrases.size(), 0);
    for (const RecordingScores& r : u.recordings) {
      if (r.spoken >= 0 && static_cast<size_t>(r.spoken) < perPhrase.size()) ++perPhrase[r.spoken];
    }
    for (size_t s = 0; s < u.phrases.size(); ++s) {
      h += "<tr><th>" + std::to_string(s) + " " + Escape(u.phrases[s]) + "</th>";
      for (size_t e = 0; e < u.phrases.size(); ++e) {
        // A diagonal cell is good when all recordings of the phrase were accepted, any other cell
        // when none was. With 5 recordings, a diagonal of 4 is bad; a phrase without recordings
        // has 0 == 0 and is good.
        const bool good = s == e ? counts[s][e] == perPhrase[s] : counts[s][e] == 0;
        h += std::string("<td class=\"") + (good ? "good" : "bad") + "\">" + std::to_string(counts[s][e]) +
             "</td>";
      }
      h += "<td>" + std::to_string(perPhrase[s]) + "</td></tr>\n";
    }
    h += "</table>\n";
    // Rows are collected first, so that the heading and table appear only when something failed.
    std::string failed;
    for (const RecordingScores& r : u.recordings) {
      if (!Failed(r)) continue;
      failed += "<tr><td class=\"text\">" + Escape(r.file) + "</td><td>" + std::to_string(r.spoken) + "</td>";
      for (size_t e = 0; e < r.scores.size(); ++e) {
        // The per-score form of the test in Failed, so each row listed here has at least one bad
        // cell.
        const bool good = (r.scores[e] > 0.0f) == (static_cast<int32_t>(e) == r.spoken);
        failed +=
            std::string("<td class=\"") + (good ? "good" : "bad") + "\">" + Score(r.scores[e]) + "</td>";
      }
      failed += "</tr>\n";
    }
    if (!failed.empty()) {
      h += "<h3>Failed recordings</h3>\n<table><tr><th>file</th><th>spoken</th>";
      for (size_t e = 0; e < u.phrases.size(); ++e) h += "<th>score with " + std::to_string(e) + "</th>";
      h += "</tr>\n" + failed + "</table>\n";
    }
  }
  return h + "</body></html>\n";
}

}  // namespace pelutiko
