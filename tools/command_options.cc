/*
 * Sorts a subcommand's arguments into option values, flags and files, and reads numeric values
 * strictly.
 */
#include "tools/command_options.h"

#include <cmath>
#include <cstdlib>

namespace pelutiko {

Status ParseCommandOptions(const std::vector<std::string>& args, size_t first,
                           std::span<const ValueOption> values, std::span<const FlagOption> flags,
                           std::vector<std::string>& files) {
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* target = nullptr;
    for (const ValueOption& option : values) {
      if (arg == option.name) target = option.target;
    }
    bool* flag = nullptr;
    for (const FlagOption& option : flags) {
      if (arg == option.name) flag = option.target;
    }
    if (target != nullptr) {
      // The next argument is taken whatever it looks like, so a negative number works as a value.
      // A repeated option keeps its last value.
      if (i + 1 == args.size()) return Fail(arg + " needs a value");
      *target = args[++i];
    } else if (flag != nullptr) {
      *flag = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short to match and counts as a file.
      return Fail("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  return {};
}

bool ParseNumberOption(const std::optional<std::string>& text, double& value) {
  if (!text) return true;
  char* end = nullptr;
  value = std::strtod(text->c_str(), &end);
  // Trailing text as in "1.5x" stops strtod early, and "1e999" overflows to infinity; both give
  // false, though value has been overwritten.
  return !text->empty() && *end == 0 && std::isfinite(value);
}

}  // namespace pelutiko
