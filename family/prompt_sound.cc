/*
 * Turns speech samples into the bytes of a WAV file in two separate steps. One step trims and pads
 * the samples, the other writes a 44-byte header and then the samples. Both need the same rate: it
 * sets the length of the padding and the header's rate fields.
 */
#include "family/prompt_sound.h"

#include <cstdlib>
#include <string_view>

namespace pelutiko {

namespace {

constexpr int kQuietLevel = 164;  // 0.5 % of full scale
constexpr double kLeadSeconds = 0.15;
constexpr double kTailSeconds = 0.25;

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& out, std::string_view tag) {
  for (const char c : tag) out.push_back(static_cast<uint8_t>(c));
}

}  // namespace

std::vector<int16_t> TrimAndPad(std::span<const int16_t> samples, int sampleRate) {
  size_t first = 0;
  while (first < samples.size() && std::abs(samples[first]) <= kQuietLevel) ++first;
  // All-quiet input gives an empty result without padding, which is how SpeakPrompt recognises a
  // silent prompt.
  if (first == samples.size()) return {};
  size_t last = samples.size() - 1;
  while (last > first && std::abs(samples[last]) <= kQuietLevel) --last;
  // Fractions of a sample are dropped: at 22050 Hz the lead is 3307 zeros (3307.5) and the tail
  // 5512 (5512.5).
  std::vector<int16_t> out(static_cast<size_t>(kLeadSeconds * sampleRate), 0);
  out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(first),
             samples.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  out.resize(out.size() + static_cast<size_t>(kTailSeconds * sampleRate), 0);
  return out;
}

std::vector<uint8_t> WavFileBytes(std::span<const int16_t> samples, int sampleRate) {
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  PutTag(out, "RIFF");
  // The RIFF size leaves out the first 8 bytes, so it is 44 - 8 = 36 plus the data.
  PutLittleEndian(out, 36 + dataBytes, 4);
  PutTag(out, "WAVEfmt ");
  PutLittleEndian(out, 16, 4);
  PutLittleEndian(out, 1, 2);  // PCM
  PutLittleEndian(out, 1, 2);  // one channel
  PutLittleEndian(out, static_cast<uint32_t>(sampleRate), 4);
  PutLittleEndian(out, static_cast<uint32_t>(sampleRate) * 2, 4);
  PutLittleEndian(out, 2, 2);
  PutLittleEndian(out, 16, 2);
  PutTag(out, "data");
  PutLittleEndian(out, dataBytes, 4);
  for (const int16_t sample : samples) PutLittleEndian(out, static_cast<uint16_t>(sample), 2);
  return out;
}

}  // namespace pelutiko
