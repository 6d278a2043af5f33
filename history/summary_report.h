#pragma once
// The progress summary as JSON (the page's "progressData" and `pelutiko-tool history --json`)
// and as plain text for the terminal.
#include <string>

#include <nlohmann/json.hpp>

#include "history/progress_summary.h"

namespace pelutiko {

nlohmann::json SummaryJson(const ProgressSummary& summary);
// The JSON as one line; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string SummaryJsonText(const ProgressSummary& summary);
std::string SummaryText(const ProgressSummary& summary);

}  // namespace pelutiko
