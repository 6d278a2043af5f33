#pragma once
// The benchmarks' unit: 40 phone models plus silence, short pause and background, three
// emitting states each, 8 mixture components (background 32), a tagged unit of ten phrases
// of 4 to 8 words, and 20 s of espeak-ng speech to score.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pelutiko {

constexpr int32_t kBenchSeed = 97531;

// Writes unit.dll, unit.dat and speech.raw (20 s, 16 kHz, 16-bit native order) into
// `folder`; false when espeak-ng or sox fail.
bool WriteBenchUnit(const std::filesystem::path& folder);

// The recording written by WriteBenchUnit.
std::vector<int16_t> ReadBenchSpeech(const std::filesystem::path& folder);

// SpeechInit, SpeechSetThresholds(0.6, 0.5) and SpeechLoadPhrases on the unit in `folder`.
bool LoadBenchUnit(const std::filesystem::path& folder);

}  // namespace pelutiko
