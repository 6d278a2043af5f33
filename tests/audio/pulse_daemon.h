#pragma once
// A private PulseAudio daemon for tests: user mode, its own runtime folder, two null sinks at
// 16 kHz mono: "speakers" (the default sink) and "room", whose monitor is the default source, so
// that what is played into "room" is what the microphone hears. Never the machine's own server.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace pelutiko {

class PulseDaemon {
 public:
  PulseDaemon();
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool running() const { return ready_; }
  std::string server() const { return "unix:" + socket_; }
  // Points this process's libpulse (and ALSA's pulse plugin) at the daemon.
  void UseInThisProcess() const;
  // Runs a shell command with the daemon as its server; returns its exit status and output.
  int Run(const std::string& command, std::string* output = nullptr) const;
  // Starts a command in the background with the daemon as its server; Finish waits for it.
  pid_t Spawn(const std::string& command) const;
  static int Finish(pid_t child);
  // What the daemon wrote, for a failing test's message.
  std::string Log() const;

 private:
  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The samples of a raw recording as `parec --format=s16le` writes it (native 16-bit, mono).
std::vector<int16_t> ReadRaw(const std::filesystem::path& path);

}  // namespace pelutiko
