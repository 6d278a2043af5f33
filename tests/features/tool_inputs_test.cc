// pelutiko-tool on inputs a careless or hostile author could hand it: recordings whose names no
// phrase index fits or that are not UTF-8, and text inputs that are FIFOs, folders or too large.
// Every run is bounded by `timeout`, so a tool that hangs fails (status 124) instead of holding
// the suite.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/features/speech_fixture.h"

namespace pelutiko {

namespace {

namespace fs = std::filesystem;

const std::string kSource = PELUTIKO_SOURCE_DIR;

ProgramResult Tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"timeout", "60", PELUTIKO_TOOL});
  return RunProgram(arguments);
}

bool WriteSecond(const fs::path& wav) {
  std::vector<int16_t> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 2001 - 1000);
  return WriteWav(wav, samples, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// Guards against eval aborting: a phrase index beyond any integer used to throw out of the name
// parser, and a file name that is not UTF-8 out of the JSON writer (both exit status 134).
TEST(ToolInputs, EvalReportsRecordingNamesInsteadOfAborting) {
  TempDir dir;
  const std::string unit = kSource + "/Resource/unit1";
  fs::create_directories(dir / "huge");
  ASSERT_TRUE(WriteSecond(dir / "huge" / "99999999999_a.wav"));
  const ProgramResult huge = Tool({"eval", "--seed", "20240917", unit, (dir / "huge").string()});
  EXPECT_EQ(huge.exitCode, 2) << huge.err;
  EXPECT_NE(huge.err.find("99999999999_a.wav names phrase 99999999999"), std::string::npos) << huge.err;

  fs::create_directories(dir / "latin1");
  ASSERT_TRUE(WriteSecond(dir / "latin1" / "0_caf\xe9.wav"));
  const std::string json = (dir / "report.json").string();
  const ProgramResult latin1 =
      Tool({"eval", "--seed", "20240917", "--json", json, unit, (dir / "latin1").string()});
  ASSERT_EQ(latin1.exitCode, 0) << latin1.err;
  std::ifstream in(json);
  const auto report = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  const std::string file = report["units"][0]["recordings"][0]["file"].get<std::string>();
  EXPECT_NE(file.find("0_caf\xef\xbf\xbd.wav"), std::string::npos) << file;  // é as U+FFFD
}

// Guards against text inputs read whole or waited on: a FIFO used to hang unit and train for good,
// and a file of any size was read into memory before being refused. Each is refused before it is
// read, with a line naming the file.
TEST(ToolInputs, TextInputsMustBeRegularFilesOfBoundedSize) {
  TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = (dir / "large").string();
  std::ofstream(large).close();
  ASSERT_EQ(::truncate(large.c_str(), (int64_t{64} << 20) + 1), 0);  // sparse: takes no room
  const std::string folder = (dir / "folder").string();
  fs::create_directories(folder);
  const std::string source = kSource + "/course/units/unit1.json";
  const std::string models = kSource + "/course/models/demo.dll";
  const std::string dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  const std::string out = (dir / "out").string();
  fs::create_directories(out);

  struct Input {
    std::string path;
    const char* reason;
  };
  const Input inputs[] = {{fifo, "not a regular file"}, {large, "too large"}, {folder, "not a regular file"}};
  for (const Input& input : inputs) {
    const std::vector<std::vector<std::string>> commands = {
        {"unit", "--source", input.path, "--models", models, "--dictionary", dictionary, "--out-dir", out,
         "--seed", "1"},
        {"unit", "--source", source, "--models", models, "--dictionary", input.path, "--out-dir", out,
         "--seed", "1"},
        {"train", "--dictionary", input.path, "--manifest", source, "--out", out + "/m.dll"},
        {"train", "--dictionary", dictionary, "--manifest", input.path, "--out", out + "/m.dll"},
    };
    for (const auto& command : commands) {
      std::string line;
      for (const auto& a : command) line += a + " ";
      SCOPED_TRACE(line);
      const ProgramResult result = Tool(command);
      EXPECT_EQ(result.exitCode, 2) << result.err;
      EXPECT_NE(result.err.find(input.path + ": " + input.reason), std::string::npos) << result.err;
    }
  }
  EXPECT_TRUE(fs::is_empty(out));

  const ProgramResult help = Tool({"unit", "--help"});
  EXPECT_NE(help.out.find("larger than 64 MiB (67108864 bytes)"), std::string::npos) << help.out;
}

// Guards against a unit number that wraps around: "unit": 4294967297 used to write unit1.dll and
// unit1.dat over unit 1's.
TEST(ToolInputs, UnitNumberOutOfRangeIsRefused) {
  TempDir dir;
  const std::string models = kSource + "/course/models/demo.dll";
  const std::string dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  for (const char* number : {"4294967297", "2147483648", "0", "-1", "1.5", "\"1\""}) {
    SCOPED_TRACE(number);
    const fs::path source = dir / "unit.json";
    std::ofstream(source) << R"({"unit": )" << number << R"(, "phrases": [{"text": "Hello"}]})";
    const ProgramResult result =
        Tool({"unit", "--source", source.string(), "--models", models, "--dictionary", dictionary,
              "--out-dir", dir.path().string(), "--seed", "1"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("\"unit\" must be a whole number from 1 to 2147483647"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "unit1.dll"));
    EXPECT_FALSE(fs::exists(dir / "unit1.dat"));
  }
}

}  // namespace

}  // namespace pelutiko
