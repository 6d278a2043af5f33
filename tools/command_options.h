#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pelutiko {

// Options of a subcommand, in any order among its file arguments.
struct ValueOption {
  std::string_view name;  // "--model": takes the next argument as its value
  std::optional<std::string>* target;
};
struct FlagOption {
  std::string_view name;  // "--json": no value
  bool* target;
};

// Reads args[first..]: known options into their targets, other arguments not starting with '-'
// into `files`. Fails on an unknown option or one without its value.
Status ParseCommandOptions(const std::vector<std::string>& args, size_t first,
                           std::span<const ValueOption> values, std::span<const FlagOption> flags,
                           std::vector<std::string>& files);

// An option's value read as a finite number into `value`; an option not given leaves `value` as it
// was. False when the text is not a whole finite number.
bool ParseNumberOption(const std::optional<std::string>& text, double& value);

}  // namespace pelutiko
