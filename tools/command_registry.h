#pragma once

#include <string>
#include <vector>

namespace pelutiko {

// Subcommands of pelutiko-tool. A command file defines its entry point and registers it
// with a file-level registrar:
//
//   namespace {
//   int RunFeatures(const std::vector<std::string>& args) { ... }
//   const CommandRegistrar kFeatures({"features", "IN.wav", "print ...", RunFeatures});
//   }
//
// Exit status convention: 0 success, 1 failure while doing the work, 2 bad usage or input
// the command does not accept (with a one-line message on stderr).
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct ToolCommand {
  const char* name;                                  // as typed after pelutiko-tool
  const char* arguments;                             // argument synopsis for the usage line, e.g. "IN.wav"
  const char* summary;                               // one line for --help
  int (*run)(const std::vector<std::string>& args);  // args after the command name
};

struct CommandRegistrar {
  explicit CommandRegistrar(const ToolCommand& command);
};

// All registered commands, sorted by name.
std::vector<ToolCommand> RegisteredCommands();
const ToolCommand* FindCommand(const std::string& name);

// Prints "pelutiko-tool: <command>: <message>" as one line on stderr and returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);

}  // namespace pelutiko
