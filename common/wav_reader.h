#pragma once
// Reading a recording the speech engine accepts: a WAV file of 16-bit PCM, one channel, 16000
// samples per second.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace pelutiko {

inline constexpr int32_t kSpeechSampleRate = 16000;

// The samples of the recording, or a one-line reason naming the file.
Result<std::vector<int16_t>> ReadSpeechWavSamples(const std::string& path);

// Fills the engine's waveform record (samples, sampleCount, channels, sampleRate) from the file.
// False with the reason in `error` when the file is not such a recording.
template <typename WaveformRecord>
bool ReadSpeechWav(const std::string& path, WaveformRecord& waveform, std::string& error) {
  Result<std::vector<int16_t>> samples = ReadSpeechWavSamples(path);
  if (!samples) {
    error = samples.reason();
    return false;
  }
  waveform.sampleCount = static_cast<int32_t>(samples->size());
  waveform.samples = std::move(*samples);
  waveform.channels = 1;
  waveform.sampleRate = kSpeechSampleRate;
  return true;
}

}  // namespace pelutiko
