#pragma once
// The history as CSV for a spreadsheet: UTF-8 with a byte-order mark, one row per answer. Text
// cells are quoted with their quotes doubled, and a text cell that a spreadsheet would take for a
// formula gets a leading apostrophe: one starting with =, +, -, @ (or their full-width forms ＝ ＋ － ＠),
// a tab, a carriage return or a line feed, also after leading spaces.
#include <string>
#include <vector>

#include "history/history_store.h"

namespace pelutiko {

std::string CsvText(const std::string& cell);
std::string HistoryCsv(const std::vector<AnswerRecord>& answers);

}  // namespace pelutiko
