#pragma once
// Reading a recording the speech engine accepts: a WAV file of 16-bit PCM, one channel, 16000
// samples per second.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace pelutiko {

inline constexpr int32_t kSpeechSampleRate = 16000;

// The longest recording read: 500 s, which the engine's feature matrix (at most 49999 frames of
// 10 ms) still holds. Longer ones are refused from the header, before any sample is read.
inline constexpr int64_t kMaxSpeechSamples = 500 * int64_t{kSpeechSampleRate};
// The largest file read as a recording: the longest recording's samples plus room for the
// header and other chunks. Checked with stat before the file is opened.
inline constexpr int64_t kMaxSpeechWavBytes = 2 * kMaxSpeechSamples + (int64_t{1} << 20);

// The samples of the recording, or a one-line reason naming the file.
Result<std::vector<int16_t>> ReadSpeechWavSamples(const std::string& path);

// Fills the engine's waveform record (samples, sampleCount, channels, sampleRate) from the file.
// Fails, naming the file, when it is not such a recording.
template <typename WaveformRecord>
Status ReadSpeechWav(const std::string& path, WaveformRecord& waveform) {
  Result<std::vector<int16_t>> samples = ReadSpeechWavSamples(path);
  if (!samples) return Fail(samples.reason());
  waveform.sampleCount = static_cast<int32_t>(samples->size());
  waveform.samples = std::move(*samples);
  waveform.channels = 1;
  waveform.sampleRate = kSpeechSampleRate;
  return {};
}

}  // namespace pelutiko
