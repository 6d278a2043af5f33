#pragma once

#include <string>

#include "speech/features/feature_matrix.h"

namespace pelutiko {

// Reads a recording the speech engine accepts: a WAV file of 16-bit PCM, one channel,
// 16000 samples per second. On success fills `waveform` and returns true; otherwise
// returns false with a one-line reason in `error` (naming the file).
bool ReadSpeechWav(const std::string& path, Waveform& waveform, std::string& error);

}  // namespace pelutiko
