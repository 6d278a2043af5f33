#include "common/wav_reader.h"

#include <sndfile.h>

#include <limits>
#include <memory>

namespace pelutiko {

namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

Result<std::vector<int16_t>> ReadSpeechWavSamples(const std::string& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return Fail(path + ": cannot read as a sound file (" + sf_strerror(nullptr) + ")");
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const int encoding = info.format & SF_FORMAT_SUBMASK;
  if ((container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) || encoding != SF_FORMAT_PCM_16 ||
      info.channels != 1 || info.samplerate != kSpeechSampleRate) {
    return Fail(path + ": need a 16-bit mono PCM WAV at 16000 Hz (got " +
                (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ? "WAV" : "another format") +
                (encoding == SF_FORMAT_PCM_16 ? ", 16-bit PCM" : ", not 16-bit PCM") + ", " +
                std::to_string(info.channels) + " channel(s), " + std::to_string(info.samplerate) + " Hz)");
  }
  if (info.frames < 0 || info.frames > std::numeric_limits<int32_t>::max()) return Fail(path + ": too long");
  std::vector<int16_t> samples(static_cast<size_t>(info.frames));
  const sf_count_t got = sf_read_short(file.get(), samples.data(), info.frames);
  if (got != info.frames) return Fail(path + ": truncated or unreadable sample data");
  return samples;
}

}  // namespace pelutiko
