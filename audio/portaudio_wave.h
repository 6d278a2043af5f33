#pragma once
// The real devices: PortAudio's default input and output (through ALSA's default device, which
// reaches PulseAudio or PipeWire when one runs). Buffers come back on PortAudio's callback thread.
#include <memory>

#include "audio/wave_device.h"

namespace pelutiko {

std::shared_ptr<WaveInput> MakePortAudioInput();
std::shared_ptr<WaveOutput> MakePortAudioOutput();

}  // namespace pelutiko
