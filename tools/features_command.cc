// pelutiko-tool features IN.wav: the 39 features of every 10 ms frame of a recording, as the
// engine computes them for scoring (with cepstral mean subtraction).
#include <cstdio>
#include <string>
#include <vector>

#include "common/wav_reader.h"
#include "speech/features/features.h"
#include "tools/command_registry.h"

namespace pelutiko {

namespace {

// The limits --help states (kRecordingLimits), and the engine's: the longest recording read
// still fits the feature matrix.
static_assert(kMaxSpeechSamples == 8000000 && kMaxSpeechWavBytes == 17048576);
static_assert((kMaxSpeechSamples - 400 + 159) / 160 <= FeatureMatrix::kMaxRows);

int RunFeatures(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("features", "expected one argument: IN.wav");
  Waveform waveform;
  if (const Status read = ReadSpeechWav(args[0], waveform); !read)
    return UsageError("features", read.reason());

  // A recording too short for one frame gives an empty matrix and prints nothing; one too
  // long to store is an error rather than an empty success.
  if (FrameCount(waveform.sampleCount, waveform.sampleRate) > FeatureMatrix::kMaxRows) {
    return UsageError("features", args[0] + ": too long (more than " +
                                      std::to_string(FeatureMatrix::kMaxRows) + " frames)");
  }
  const FeatureMatrix features = ComputeFeatures(waveform, true);
  std::string line;
  char value[32];
  for (int32_t t = 0; t < features.rows; ++t) {
    line.clear();
    const float* row = features.Row(t);
    for (int32_t j = 0; j < features.cols; ++j) {
      std::snprintf(value, sizeof value, j == 0 ? "%.9g" : " %.9g", static_cast<double>(row[j]));
      line += value;
    }
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pelutiko-tool: features: cannot write the output\n");
    return kExitFailure;
  }
  return kExitSuccess;
}

const CommandRegistrar kFeatures({"features", "IN.wav",
                                  "print the 39 features of every frame of a 16 kHz mono WAV", RunFeatures,
                                  kRecordingLimits});

}  // namespace

}  // namespace pelutiko
