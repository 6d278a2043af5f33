// The audio tests' private PulseAudio daemon, for the end-to-end suite: starts it, prints the
// environment that points a process at it (one NAME=VALUE a line, then "ready"), and keeps it
// running until its standard input closes, so the daemon never outlives the suite that started it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/audio/pulse_daemon.h"

namespace pelutiko {

int RunPulseRoom() {
  PulseDaemon daemon;
  if (!daemon.running()) {
    std::cerr << "pulse_room: the PulseAudio daemon did not start\n" << daemon.Log();
    return 1;
  }
  daemon.UseInThisProcess();
  for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH"}) {
    const char* value = std::getenv(name);
    std::cout << name << '=' << (value ? value : "") << '\n';
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace pelutiko

int main() { return pelutiko::RunPulseRoom(); }
