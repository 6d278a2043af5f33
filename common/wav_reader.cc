/*
 * Loads a recording as 16-bit samples through libsndfile, behind checks that run from cheap to
 * costly: file type and size from stat, twelve header bytes, the format the library reports, then
 * the frame count. The first check that fails ends the read with a reason that starts with the
 * path. The sample buffer is allocated only once the frame count is known to be within bounds.
 */
#include "common/wav_reader.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

namespace pelutiko {

namespace {

// Lets unique_ptr close the handle on each return path; it is not called for a null handle.
struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// True when the file starts as a RIFF (or RF64) file of type WAVE. Anything else is refused
// before the sound library sees it: its other readers (MPEG among them) print to stderr and
// leave an unrelated reason behind when they give up.
bool HasWaveHeader(const std::string& path) {
  std::array<char, 12> header{};
  std::ifstream in(path, std::ios::binary);
  // A file shorter than 12 bytes fails here. Bytes 4 to 7 hold the RIFF size and are not looked
  // at.
  if (!in.read(header.data(), header.size())) return false;
  const std::string_view riff(header.data(), 4);
  return (riff == "RIFF" || riff == "RF64") && std::string_view(header.data() + 8, 4) == "WAVE";
}

// The sound library's reason on one line.
std::string OneLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  return line;
}

}  // namespace

Result<std::vector<int16_t>> ReadSpeechWavSamples(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return Fail(path + ": cannot read as a sound file (" + std::strerror(errno) + ")");
  // Must come before HasWaveHeader opens the path, since opening a FIFO can block until a writer
  // appears.
  if (!S_ISREG(status.st_mode)) return Fail(path + ": cannot read as a sound file (not a regular file)");
  if (status.st_size > kMaxSpeechWavBytes) {
    return Fail(path + ": too large for a recording (" + std::to_string(status.st_size) + " bytes, at most " +
                std::to_string(kMaxSpeechWavBytes) + ")");
  }
  const std::string needed = path + ": need a 16-bit mono PCM WAV at 16000 Hz";
  if (!HasWaveHeader(path)) return Fail(needed + " (got another format)");
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  // With no handle to ask, sf_strerror(nullptr) gives the reason for the last failed open.
  if (!file) return Fail(path + ": cannot read as a sound file (" + OneLine(sf_strerror(nullptr)) + ")");
  // info.format packs container and encoding into one integer, which the two masks separate.
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const int encoding = info.format & SF_FORMAT_SUBMASK;
  if ((container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) || encoding != SF_FORMAT_PCM_16 ||
      info.channels != 1 || info.samplerate != kSpeechSampleRate) {
    return Fail(needed + " (got " +
                (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ? "WAV" : "another format") +
                (encoding == SF_FORMAT_PCM_16 ? ", 16-bit PCM" : ", not 16-bit PCM") + ", " +
                std::to_string(info.channels) + " channel(s), " + std::to_string(info.samplerate) + " Hz)");
  }
  // The count comes from the file, so it is bounded before it sizes the vector: at most 8000000
  // samples, or 500 s.
  if (info.frames < 0 || info.frames > kMaxSpeechSamples) {
    return Fail(path + ": too long (" + std::to_string(info.frames) + " samples, at most " +
                std::to_string(kMaxSpeechSamples) + ", " +
                std::to_string(kMaxSpeechSamples / kSpeechSampleRate) + " s)");
  }
  std::vector<int16_t> samples(static_cast<size_t>(info.frames));
  const sf_count_t got = sf_read_short(file.get(), samples.data(), info.frames);
  // A short read fails as a whole, so the caller gets all the declared samples or none.
  if (got != info.frames) return Fail(path + ": truncated or unreadable sample data");
  return samples;
}

}  // namespace pelutiko
