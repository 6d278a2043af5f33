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
  const char* details = nullptr;                     // more lines for the command's --help, or none
};

// The limits the commands that read recordings, model or phrase files state in their --help.
#define PELUTIKO_RECORDING_LIMITS                                                                     \
  "A recording is refused before it is read when its file is larger than 17048576 bytes (16.3 MiB)\n" \
  "or it holds more than 8000000 samples (500 s at 16000 Hz, the most the engine can score)."
#define PELUTIKO_COURSE_FILE_LIMITS \
  "A model or phrase file larger than 64 MiB (67108864 bytes) is refused before it is read."
// Phrase sources, pronunciation dictionaries and manifests (common/text_file.h).
#define PELUTIKO_TEXT_FILE_LIMITS                                                                   \
  "A phrase source, pronunciation dictionary or manifest is refused before it is read when it is\n" \
  "not a regular file (a FIFO, a device, a folder) or larger than 64 MiB (67108864 bytes)."
inline constexpr char kRecordingLimits[] = PELUTIKO_RECORDING_LIMITS;
inline constexpr char kCourseFileLimits[] = PELUTIKO_COURSE_FILE_LIMITS;
inline constexpr char kTextFileLimits[] = PELUTIKO_TEXT_FILE_LIMITS;
inline constexpr char kRecordingAndCourseFileLimits[] =
    PELUTIKO_RECORDING_LIMITS "\n" PELUTIKO_COURSE_FILE_LIMITS;
inline constexpr char kCourseAndTextFileLimits[] = PELUTIKO_COURSE_FILE_LIMITS "\n" PELUTIKO_TEXT_FILE_LIMITS;
#undef PELUTIKO_RECORDING_LIMITS
#undef PELUTIKO_COURSE_FILE_LIMITS
#undef PELUTIKO_TEXT_FILE_LIMITS

struct CommandRegistrar {
  explicit CommandRegistrar(const ToolCommand& command);
};

// All registered commands, sorted by name.
std::vector<ToolCommand> RegisteredCommands();
const ToolCommand* FindCommand(const std::string& name);

// Prints "pelutiko-tool: <command>: <message>" as one line on stderr and returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);

}  // namespace pelutiko
