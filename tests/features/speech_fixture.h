#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "speech/features/feature_matrix.h"
#include "tests/temp_dir.h"

namespace pelutiko {

// Test fixtures made at test time: speech from espeak-ng converted to 16 kHz mono 16-bit by
// sox, WAV files written with libsndfile, and a way to run a program and see its output.

// Speaks `text` with espeak-ng's `voice` into a 16 kHz mono 16-bit WAV at `wav`, the same
// samples every time.
bool SpeakToWav(const std::string& voice, const std::string& text, const std::filesystem::path& wav);

// Writes 16-bit samples with libsndfile in the given layout (format: SF_FORMAT_* bits).
bool WriteWav(const std::filesystem::path& wav, const std::vector<int16_t>& samples, int sampleRate,
              int channels, int format);

// Reads a 16 kHz mono 16-bit WAV; fails the current test if it cannot.
Waveform LoadWaveform(const std::filesystem::path& wav);

Waveform MakeWaveform(std::vector<int16_t> samples, int32_t sampleRate = 16000);

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments (no shell), capturing stdout and stderr.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}  // namespace pelutiko
