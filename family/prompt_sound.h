#pragma once
// A spoken prompt as the course's movies play it: the speech with the quiet at both ends cut, a
// little quiet added back (0.15 s before, 0.25 s after, so the first sound is never clipped), as a
// plain 16-bit mono WAV file the web engine plays without extra codecs.
#include <cstdint>
#include <span>
#include <vector>

namespace pelutiko {

// Samples from the first to the last one above 0.5 % of full scale, padded; empty stays empty.
std::vector<int16_t> TrimAndPad(std::span<const int16_t> samples, int sampleRate);

// A RIFF WAVE file: PCM, one channel, 16 bits, `sampleRate`.
std::vector<uint8_t> WavFileBytes(std::span<const int16_t> samples, int sampleRate);

}  // namespace pelutiko
