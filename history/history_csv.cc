#include "history/history_csv.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string_view>

#include "history/progress_summary.h"

namespace pelutiko {

namespace {

std::string LocalTime(int64_t timeMs) {
  const std::time_t seconds = static_cast<std::time_t>(ClampTimeMs(timeMs) / 1000);
  std::tm local{};
  char text[32];
  if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "0000-00-00 00:00:00";
  }
  return text;
}

// Whether a spreadsheet could read `cell` as a formula: it starts, after any spaces (ASCII, no-break
// or ideographic), with = + - @, their full-width forms, a tab or a line break.
bool ReadsAsFormula(std::string_view cell) {
  constexpr std::string_view kSpaces[] = {" ", "\u00a0", "\u3000"};
  for (bool skipped = true; skipped;) {
    skipped = false;
    for (const std::string_view space : kSpaces) {
      if (cell.substr(0, space.size()) == space) {
        cell.remove_prefix(space.size());
        skipped = true;
      }
    }
  }
  if (cell.empty()) return false;
  if (std::string_view("=+-@\t\r\n").find(cell[0]) != std::string_view::npos) return true;
  constexpr std::string_view kFullWidth[] = {"\uff1d", "\uff0b", "\uff0d", "\uff20"};  // ＝ ＋ － ＠
  return std::any_of(std::begin(kFullWidth), std::end(kFullWidth),
                     [&](std::string_view sign) { return cell.substr(0, sign.size()) == sign; });
}

}  // namespace

std::string CsvText(const std::string& cell) {
  std::string text = "\"";
  if (ReadsAsFormula(cell)) text += '\'';
  for (const char c : cell) {
    if (c == '"') text += '"';
    text += c;
  }
  text += '"';
  return text;
}

std::string HistoryCsv(const std::vector<AnswerRecord>& answers) {
  // Numbers are the program's own and go out as numbers; every text cell goes through CsvText.
  std::string csv = "\xEF\xBB\xBFtime,user,unit,phrase,phrase text,score,word marks\r\n";
  for (const AnswerRecord& a : answers) {
    csv += LocalTime(a.timeMs) + ',' + CsvText(a.user) + ',' + CsvText(a.unit) + ',' +
           std::to_string(a.phrase) + ',' + CsvText(a.phraseText) + ',' + std::to_string(a.score) + ',' +
           CsvText(a.wordMarks) + "\r\n";
  }
  return csv;
}

}  // namespace pelutiko
