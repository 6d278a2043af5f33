// pelutiko-tool history: the progress summary of a practice history file, for each child in it or
// for one (--user), as text or as the JSON the progress page receives. The file is opened
// read-only and never changed.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history_store.h"
#include "history/progress_summary.h"
#include "history/summary_report.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"

namespace pelutiko {

namespace {

constexpr char kCommand[] = "history";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// JSON escapes the C0 controls itself; DEL and the C1 controls (U+0080 to U+009F), which terminals
// also obey, are escaped here, so that the output is safe to print whatever the file holds. They
// can only stand inside strings, where the escape means the same character.
std::string EscapeTerminalControls(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  char code[8];
  for (size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next <= 0x9f)) {
      std::snprintf(code, sizeof code, "\\u%04x", byte == 0x7f ? byte : next);
      out += code;
      i += byte == 0x7f ? 0 : 1;
    } else {
      out += json[i];
    }
  }
  return out;
}

int RunHistory(const std::vector<std::string>& args) {
  std::optional<std::string> user;
  bool json = false;
  std::vector<std::string> files;
  const ValueOption values[] = {{"--user", &user}};
  const FlagOption flags[] = {{"--json", &json}};
  if (const Status parsed = ParseCommandOptions(args, 0, values, flags, files); !parsed)
    return UsageError(kCommand, parsed.reason());
  if (files.size() != 1) return UsageError(kCommand, "expected: FILE [--user NAME] [--json]");

  auto store = HistoryStore::Open(files[0], HistoryAccess::kReadOnly, std::chrono::milliseconds(1000));
  if (!store) {
    std::fprintf(stderr, "pelutiko-tool: %s: %s\n", kCommand, store.reason().c_str());
    return kExitFailure;
  }
  std::vector<std::string> users;
  if (user) {
    users.push_back(*user);
  } else {
    auto all = (*store)->Users();
    if (!all) {
      std::fprintf(stderr, "pelutiko-tool: %s: %s\n", kCommand, all.reason().c_str());
      return kExitFailure;
    }
    users = std::move(*all);
  }

  const int64_t now = NowMs();
  std::vector<ProgressSummary> summaries;
  for (const std::string& name : users) {
    auto answers = (*store)->Answers(name);
    auto sessions = (*store)->Sessions(name);
    if (!answers || !sessions) {
      std::fprintf(stderr, "pelutiko-tool: %s: %s\n", kCommand,
                   (answers ? sessions.reason() : answers.reason()).c_str());
      return kExitFailure;
    }
    summaries.push_back(Summarize(name, *answers, *sessions, now));
  }

  if (json) {
    nlohmann::json out;
    if (user) {
      out = SummaryJson(summaries.front());
    } else {
      out = {{"users", nlohmann::json::array()}};
      for (const ProgressSummary& s : summaries) out["users"].push_back(SummaryJson(s));
    }
    std::printf(
        "%s\n",
        EscapeTerminalControls(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
  } else {
    if (summaries.empty()) std::printf("no practice recorded\n");
    for (const ProgressSummary& s : summaries) std::printf("%s", SummaryText(s).c_str());
  }
  return kExitSuccess;
}

const CommandRegistrar kHistory({kCommand, "FILE [--user NAME] [--json]",
                                 "summarise a practice history file as the progress page does", RunHistory});

}  // namespace

}  // namespace pelutiko
