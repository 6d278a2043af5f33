#include "history/history_csv.h"

#include <ctime>

namespace pelutiko {

namespace {

std::string LocalTime(int64_t timeMs) {
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

std::string CsvText(const std::string& cell) {
  std::string text = "\"";
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' ||
                        cell[0] == '\t' || cell[0] == '\r')) {
    text += '\'';
  }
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
