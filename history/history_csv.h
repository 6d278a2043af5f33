#pragma once
// The history as CSV for a spreadsheet: UTF-8 with a byte-order mark, one row per answer. Text
// cells are quoted with their quotes doubled, and a text cell that a spreadsheet would take for a
// formula (starting with =, +, -, @, tab or carriage return) gets a leading apostrophe.
#include <string>
#include <vector>

#include "history/history_store.h"

namespace pelutiko {

std::string CsvText(const std::string& cell);
std::string HistoryCsv(const std::vector<AnswerRecord>& answers);

}  // namespace pelutiko
