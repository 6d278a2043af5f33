#include "tools/command_options.h"

namespace pelutiko {

bool ParseCommandOptions(const std::vector<std::string>& args, size_t first,
                         std::span<const ValueOption> values, std::span<const FlagOption> flags,
                         std::vector<std::string>& files, std::string& error) {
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
      if (i + 1 == args.size()) {
        error = arg + " needs a value";
        return false;
      }
      *target = args[++i];
    } else if (flag != nullptr) {
      *flag = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else {
      files.push_back(arg);
    }
  }
  return true;
}

}  // namespace pelutiko
