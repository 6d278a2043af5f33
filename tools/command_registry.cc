/*
 * Keeps one list of subcommands, filled by registrar objects during start-up and searched by name
 * afterwards.
 */
#include "tools/command_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pelutiko {

namespace {

// Function-local so that registrars in other files may run first during start-up.
std::vector<ToolCommand>& Registry() {
  static std::vector<ToolCommand> commands;
  return commands;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const ToolCommand& command) { Registry().push_back(command); }

std::vector<ToolCommand> RegisteredCommands() {
  std::vector<ToolCommand> commands = Registry();
  // Sorts a copy, since start-up order across files is not fixed; strcmp compares the text, not
  // the pointers.
  std::sort(commands.begin(), commands.end(),
            [](const ToolCommand& a, const ToolCommand& b) { return std::strcmp(a.name, b.name) < 0; });
  return commands;
}

const ToolCommand* FindCommand(const std::string& name) {
  for (const ToolCommand& command : Registry()) {
    // The pointer leads into the registry's vector, so a later registration may invalidate it.
    if (name == command.name) return &command;
  }
  return nullptr;
}

int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "pelutiko-tool: %s: %s\n", command.c_str(), message.c_str());
  return kExitUsage;
}

}  // namespace pelutiko
