// pelutiko-tool: the course tool. Each subcommand lives in its own file in this folder.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command_registry.h"

namespace pelutiko {

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing.
void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: pelutiko-tool COMMAND [ARGS...]\n");
  std::fprintf(out, "       pelutiko-tool COMMAND --help\n\ncommands:\n");
  for (const ToolCommand& command : RegisteredCommands()) {
    const std::string synopsis = std::string(command.name) + " " + command.arguments;
    // A synopsis longer than 34 characters is not cut; it pushes its summary to the right.
    std::fprintf(out, "  %-34s %s\n", synopsis.c_str(), command.summary);
  }
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitSuccess;
  }
  const ToolCommand* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "pelutiko-tool: unknown command '%s' (see pelutiko-tool --help)\n", name.c_str());
    return kExitUsage;
  }
  // Drops the program and command names: "pelutiko-tool model info a.dll" gives {"info", "a.dll"}.
  // The range is valid because argc is at least 2 here.
  std::vector<std::string> args(argv + 2, argv + argc);
  // Help is answered here only as the sole argument; with "eval --help x" the command gets both
  // words.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("usage: pelutiko-tool %s %s\n%s\n", command->name, command->arguments, command->summary);
    if (command->details != nullptr) std::printf("\n%s\n", command->details);
    return kExitSuccess;
  }
  return command->run(args);
}

}  // namespace pelutiko

int main(int argc, char** argv) { return pelutiko::Main(argc, argv); }
