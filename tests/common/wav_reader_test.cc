// Reading speech recordings: the one accepted format, and a reason naming the file for the rest.
#include "common/wav_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <random>

#include "tests/sparse_wav.h"
#include "tests/temp_dir.h"

namespace pelutiko {

namespace {

// Holds both ends of the int16_t range and both signs, so scaling or clipping on the way through a
// file would show up in the comparison.
const std::vector<int16_t> kSamples = {0, 1, -1, 32767, -32768, 1234};

// Writes kSamples through libsndfile in the given format and returns the path. A failed open is
// only recorded by EXPECT_NE and does not stop the function.
std::string Write(const TempDir& dir, const std::string& name, int format, int channels, int rate) {
  const std::string path = (dir / name).string();
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<int16_t> interleaved;
  // Repeats each sample once per channel, so stereo gives 0, 0, 1, 1, -1, -1 and so on: 12 values
  // for 6 frames.
  for (int16_t sample : kSamples) interleaved.insert(interleaved.end(), channels, sample);
  // The count is in frames, not single values; passing the size of the interleaved buffer would
  // read past its end for stereo.
  sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(kSamples.size()));
  // Closing finishes the file, so it must come before any reader gets the path.
  sf_close(file);
  return path;
}

// `prefix` followed by noise up to `size` bytes.
std::string WriteNoise(const TempDir& dir, const std::string& name, const std::string& prefix, size_t size) {
  std::string bytes = prefix;
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random()));
  const std::string path = (dir / name).string();
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The sample count and the file size are passed separately and have to agree: 44 header bytes plus
// 2 per sample. For the 1 GiB case, 2 * (2^29 - 22) + 44 is exactly 2^30. The 8200000 samples of
// the other case last 512.5 s at 16 kHz.
std::string WriteSparse(const TempDir& dir, const std::string& name, uint32_t samples, uint64_t bytes) {
  const std::string path = (dir / name).string();
  EXPECT_TRUE(WriteSparseWav(path, samples, bytes)) << path;
  return path;
}

// All the files are written while the table is being built, before the loop reads the first one.
TEST(WavReader, ReadsOnlySixteenBitMonoAt16kHz) {
  TempDir dir;
  const struct {
    const char* what;
    std::string path;
    // For a refused file this is a part of the expected reason, not the whole text.
    const char* reason;  // empty: accepted
  } cases[] = {
      {"speech WAV", Write(dir, "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000), ""},
      {"stereo", Write(dir, "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000), "2 channel(s)"},
      {"8 kHz", Write(dir, "8k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000), "8000 Hz"},
      {"8-bit", Write(dir, "8bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 16000), "not 16-bit PCM"},
      {"AIFF", Write(dir, "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 16000), "another format"},
      {"missing file", (dir / "missing.wav").string(), "cannot read as a sound file"},
      {"a folder", dir.path().string(), "not a regular file"},
      // Noise is another format, said once: the sound library's MPEG reader, tried on bytes
      // that look like an MPEG frame, used to print to stderr and leave an unrelated reason.
      {"noise", WriteNoise(dir, "noise.wav", "", 30000), "(got another format)"},
      {"MPEG-like noise", WriteNoise(dir, "mpeg.wav", "\xff\xfb\x90\x64", 30000), "(got another format)"},
      // Refused from the header or the file size, before the samples are read.
      {"longer than 500 s", WriteSparse(dir, "long.wav", 8200000, 44 + 2 * 8200000),
       "too long (8200000 samples"},
      {"1 GiB", WriteSparse(dir, "huge.wav", (uint32_t{1} << 29) - 22, uint64_t{1} << 30),
       "too large for a recording (1073741824 bytes"},
  };
  for (const auto& c : cases) {
    const Result<std::vector<int16_t>> samples = ReadSpeechWavSamples(c.path);
    if (std::string(c.reason).empty()) {
      ASSERT_TRUE(samples.ok()) << c.what << ": " << samples.reason();
      EXPECT_EQ(*samples, kSamples) << c.what;
    } else {
      // Has to be an ASSERT, because the reason is read next and exists only for a failure.
      ASSERT_FALSE(samples.ok()) << c.what;
      // Searching backwards from position 0 can match only at the start, so the reason must begin
      // with the path and a colon.
      EXPECT_EQ(samples.reason().rfind(c.path + ": ", 0), 0u) << c.what << ": " << samples.reason();
      EXPECT_NE(samples.reason().find(c.reason), std::string::npos) << c.what << ": " << samples.reason();
    }
  }
}

TEST(WavReader, FillsTheEngineWaveformRecord) {
  // The type is local to this test, so ReadSpeechWav can know it only as a template argument and
  // finds the fields by name; renaming one breaks the build.
  struct Record {
    std::vector<int16_t> samples;
    int32_t sampleCount = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
  };
  TempDir dir;
  Record record;
  const Status good =
      ReadSpeechWav(Write(dir, "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000), record);
  ASSERT_TRUE(good.ok()) << good.reason();
  EXPECT_EQ(record.samples, kSamples);
  // Counts the samples, here 6, and not their 12 bytes.
  EXPECT_EQ(record.sampleCount, static_cast<int32_t>(kSamples.size()));
  EXPECT_EQ(record.channels, 1);
  EXPECT_EQ(record.sampleRate, 16000);

  // The text has no sound file header, so the read must fail with a reason that names the file.
  std::ofstream(dir / "text.wav") << "not a recording";
  const Status text = ReadSpeechWav((dir / "text.wav").string(), record);
  EXPECT_FALSE(text.ok());
  EXPECT_NE(text.reason().find("text.wav"), std::string::npos) << text.reason();
}

}  // namespace

}  // namespace pelutiko
