// pelutiko-tool as a program: help, usage errors, and the features command's output and
// input checks.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "speech/features/features.h"
#include "tests/features/speech_fixture.h"

namespace pelutiko {

namespace {

const std::string kTool = PELUTIKO_TOOL;

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. A count of
// 1 for an error message therefore also means that its line was ended.
int LineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ToolTest, HelpListsTheFeaturesCommand) {
  const ProgramResult help = RunProgram({kTool, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("features IN.wav"), std::string::npos) << help.out;
  const ProgramResult commandHelp = RunProgram({kTool, "features", "--help"});
  EXPECT_EQ(commandHelp.exitCode, 0);
  EXPECT_NE(commandHelp.out.find("features IN.wav"), std::string::npos);
}

TEST(ToolTest, UsageErrorsExitWithTwo) {
  // In order: no command, an unknown command, a command without its file, and one file too many.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"no-such-command"}, {"features"}, {"features", "a.wav", "b.wav"}}) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    const ProgramResult result = RunProgram(argv);
    EXPECT_EQ(result.exitCode, 2);
    // Errors belong on stderr alone, so a script that redirects stdout never takes a message for
    // feature rows.
    EXPECT_TRUE(result.out.empty());
    EXPECT_FALSE(result.err.empty());
  }
}

TEST(ToolTest, FeaturesRejectsOtherRecordingsWithOneLine) {
  TempDir dir;
  // Long enough in every layout below, even as 8000 stereo frames, that the length cannot be what
  // decides the outcome.
  const std::vector<int16_t> second(16000, 1000);
  struct Case {
    const char* name;
    int rate;
    int channels;
    int format;
  };
  // Each case departs from 16 kHz mono 16-bit WAV in a single property, so a check that goes
  // missing shows up under its own name. The AIFF file is still called .wav, which means the
  // content has to be examined and not the extension.
  const std::vector<Case> cases = {
      {"stereo", 16000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"8 kHz", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"44.1 kHz", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"24-bit", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"8-bit", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
      {"float", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"AIFF", 16000, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
  };
  std::vector<std::filesystem::path> files;
  for (const Case& c : cases) {
    files.push_back(dir / (std::string(c.name) + ".wav"));
    ASSERT_TRUE(WriteWav(files.back(), second, c.rate, c.channels, c.format)) << c.name;
  }
  std::ofstream(dir / "text.wav") << "this is not a recording\n";
  files.push_back(dir / "text.wav");
  // This file is never created; a path that cannot be opened must give the same single line as a
  // bad format.
  files.push_back(dir / "missing.wav");
  // Bytes that look like an MPEG frame: the sound library's MPEG reader used to add lines of
  // its own and leave an unrelated reason.
  std::string noise = "\xff\xfb\x90\x64";
  // A fixed generator makes the same bytes in every run. The unsigned product wraps modulo 2^32 by
  // definition, and the bytes come from bit 16 upwards because the low bits of such a generator
  // repeat quickly.
  for (uint32_t x = 1; noise.size() < 30000; x = x * 1103515245u + 12345u)
    noise.push_back(static_cast<char>(x >> 16));
  std::ofstream(dir / "mpeg.wav", std::ios::binary) << noise;
  files.push_back(dir / "mpeg.wav");
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const ProgramResult result = RunProgram({kTool, "features", file.string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.empty());
    // One line that names the file: more would mean that a library had printed something itself,
    // and a line without the name would be useless in a batch.
    EXPECT_EQ(LineCount(result.err), 1) << result.err;
    EXPECT_NE(result.err.find(file.filename().string()), std::string::npos) << result.err;
  }
}

TEST(ToolTest, FeaturesOfATooShortRecordingPrintNothing) {
  TempDir dir;
  // 400 samples fill exactly one frame, yet no row is expected for them either; 0 and 1 do not
  // fill any.
  for (const int samples : {0, 1, 400}) {
    SCOPED_TRACE(samples);
    const auto wav = dir / ("short" + std::to_string(samples) + ".wav");
    ASSERT_TRUE(
        WriteWav(wav, std::vector<int16_t>(samples, 300), 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const ProgramResult result = RunProgram({kTool, "features", wav.string()});
    // Too short is a success with no rows, unlike too long, which is an error.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

// Guards against a recording too long to store passing as an empty success.
TEST(ToolTest, FeaturesOfATooLongRecordingAreAnError) {
  TempDir dir;
  const auto wav = dir / "long.wav";
  // 400 + 160 * 49999 samples: 50000 frames, one more than a matrix can hold.
  ASSERT_TRUE(WriteWav(wav, std::vector<int16_t>(400 + 160 * 49999, 100), 16000, 1,
                       SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const ProgramResult result = RunProgram({kTool, "features", wav.string()});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(result.out.empty());
  EXPECT_EQ(LineCount(result.err), 1) << result.err;
}

TEST(ToolTest, FeaturesPrintTheMeanSubtractedMatrix) {
  TempDir dir;
  const auto wav = dir / "speech.wav";
  ASSERT_TRUE(SpeakToWav("en-gb", "Open the window, please.", wav));
  const ProgramResult result = RunProgram({kTool, "features", wav.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.err.empty());

  // The expected matrix is computed in this process from the same WAV, with the mean subtracted,
  // which is what the command does when given no options.
  const FeatureMatrix expected = ComputeFeatures(LoadWaveform(wav), true);
  ASSERT_GT(expected.rows, 0);
  std::string text;
  // The longest value, such as -3.40282347e+38, takes 15 characters; with the separator and the
  // terminating zero that makes 17.
  char value[32];
  for (int t = 0; t < expected.rows; ++t) {
    for (int j = 0; j < kFeatureCount; ++j) {
      // The space goes before every value but the first, so rows have no trailing blank. This must
      // follow the tool's own format exactly, because the whole text is compared.
      std::snprintf(value, sizeof value, "%s%.9g", j == 0 ? "" : " ", expected.Row(t)[j]);
      text += value;
    }
    text += '\n';
  }
  EXPECT_EQ(result.out, text);
  // %.9g brings every float back exactly.
  std::istringstream first(result.out.substr(0, result.out.find('\n')));
  // One row is enough here: the rest of the text has already been matched, and this only shows
  // that nine significant digits read back to the same float.
  for (int j = 0; j < kFeatureCount; ++j) {
    float v = 0;
    ASSERT_TRUE(first >> v);
    EXPECT_EQ(v, expected.Row(0)[j]) << j;
  }
}

}  // namespace

}  // namespace pelutiko
