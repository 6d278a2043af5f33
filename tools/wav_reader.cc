/*
 * Opens a sound file through libsndfile, checks its header against the one accepted format, and
 * only then sizes the buffer and reads the samples. Each failure returns early with a message that
 * starts with the path, and the handle is closed on every return.
 */
#include "tools/wav_reader.h"

#include <sndfile.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace pelutiko {

namespace {

constexpr int kSpeechSampleRate = 16000;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

bool ReadSpeechWav(const std::string& path, Waveform& waveform, std::string& error) {
  // libsndfile expects the format field to be zero when opening for reading, hence the braces.
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // With no handle to query, a null argument asks for the error of the failed open.
    error = path + ": cannot read as a sound file (" + sf_strerror(nullptr) + ")";
    return false;
  }
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const int encoding = info.format & SF_FORMAT_SUBMASK;
  if ((container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) || encoding != SF_FORMAT_PCM_16 ||
      info.channels != 1 || info.samplerate != kSpeechSampleRate) {
    error = path + ": need a 16-bit mono PCM WAV at 16000 Hz (got " +
            (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ? "WAV" : "another format") +
            (encoding == SF_FORMAT_PCM_16 ? ", 16-bit PCM" : ", not 16-bit PCM") + ", " +
            std::to_string(info.channels) + " channel(s), " + std::to_string(info.samplerate) + " Hz)";
    return false;
  }
  // Keeps the later cast to int32_t lossless; the ceiling of 2147483647 frames is about 37 hours
  // at 16000 Hz.
  if (info.frames < 0 || info.frames > std::numeric_limits<int32_t>::max()) {
    error = path + ": too long";
    return false;
  }
  // One channel means one sample per frame, so the frame count serves as both buffer size and item
  // count.
  waveform.samples.resize(static_cast<size_t>(info.frames));
  const sf_count_t got = sf_read_short(file.get(), waveform.samples.data(), info.frames);
  if (got != info.frames) {
    error = path + ": truncated or unreadable sample data";
    return false;
  }
  waveform.sampleCount = static_cast<int32_t>(info.frames);
  waveform.channels = 1;
  waveform.sampleRate = kSpeechSampleRate;
  return true;
}

}  // namespace pelutiko
