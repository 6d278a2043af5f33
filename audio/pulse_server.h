#pragma once
// A PulseAudio-compatible sound server (PulseAudio or PipeWire) through libpulse. Every exchange
// waits at most a couple of seconds; a server that does not answer in time counts as none.
#include <chrono>
#include <string>

#include "audio/mixer_controls.h"

namespace pelutiko {

class PulseSoundServer : public SoundServer {
 public:
  // `server`: the server's address (as in PULSE_SERVER); empty for the user's default server.
  explicit PulseSoundServer(std::string server = {},
                            std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
      : server_(std::move(server)), limit_(limit) {}
  bool Answers() override;
  bool SetDefaultSourceFull() override;

 private:
  std::string server_;
  std::chrono::milliseconds limit_;
};

}  // namespace pelutiko
