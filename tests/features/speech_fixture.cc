/*
 * Makes recordings and waveforms for the tests and runs other programs for them. RunProgram is the
 * base: it sends a child's output to files in a temporary folder, waits for it to end and reads
 * the files back. SpeakToWav calls it twice, first to synthesise and then to convert, while
 * WriteWav and MakeWaveform build their data directly from samples.
 */
#include "tests/features/speech_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "common/wav_reader.h"
#include "tests/read_all.h"

extern char** environ;

namespace pelutiko {

namespace fs = std::filesystem;

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  // Files rather than pipes take the output: a child that prints a lot cannot stall on a full pipe
  // while the parent sits in waitpid.
  TempDir dir;
  const std::string outPath = (dir / "out").string();
  const std::string errPath = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads standard input sees its end at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ProgramResult result;
  pid_t pid = 0;
  // Looks a bare name such as "sox" up in PATH. Failure comes back as the return value, and
  // exitCode then keeps its initial -1.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.err = "cannot start " + argv[0];
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  return result;
}

bool SpeakToWav(const std::string& voice, const std::string& text, const fs::path& wav) {
  const fs::path raw = wav.string() + ".espeak.wav";
  const ProgramResult spoken = RunProgram({"espeak-ng", "-v", voice, "-w", raw.string(), text});
  if (spoken.exitCode != 0) return false;
  // No dither (-D): the same text gives the same samples in every run.
  const ProgramResult converted = RunProgram({"sox", "-D", raw.string(), "-r", "16000", "-c", "1", "-b", "16",
                                              "-e", "signed-integer", wav.string()});
  std::error_code ignored;
  fs::remove(raw, ignored);
  return converted.exitCode == 0;
}

bool WriteWav(const fs::path& wav, const std::vector<int16_t>& samples, int sampleRate, int channels,
              int format) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  // A frame is one sample per channel: 16000 samples in stereo are 8000 frames.
  const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
  const bool written = sf_writef_short(file, samples.data(), frames) == frames;
  // sf_close comes first in the condition so that the file is closed even after a short write.
  return sf_close(file) == 0 && written;
}

Waveform LoadWaveform(const fs::path& wav) {
  Waveform waveform;
  const Status read = ReadSpeechWav(wav.string(), waveform);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one; the caller carries on with the waveform as it is.
  EXPECT_TRUE(read.ok()) << read.reason();
  return waveform;
}

Waveform MakeWaveform(std::vector<int16_t> samples, int32_t sampleRate) {
  Waveform waveform;
  // The count is read before the move, which leaves `samples` without a size to rely on.
  waveform.sampleCount = static_cast<int32_t>(samples.size());
  waveform.samples = std::move(samples);
  waveform.sampleRate = sampleRate;
  return waveform;
}

}  // namespace pelutiko
