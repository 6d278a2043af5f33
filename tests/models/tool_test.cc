// The course tool's model and phrases commands, run as a program.
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include "tests/models/model_fixtures.h"
#include "tests/sparse_wav.h"

namespace pelutiko {

namespace {

using nlohmann::json;

// Scrambles tagged.dat and line.dat in SetUp, so tests must pass the same value with --seed or
// through the settings file to read them.
constexpr int32_t kSeed = -77123;

// A status of -1 stands for a program that could not be started or did not exit by itself.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Gives each test a new folder with two readable models, two phrase files and two broken files,
// and runs the tool there through a shell. Tests see the tool as a user does: exit status,
// standard output and error text.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AcousticModelFile named = MakeModelFile(8, 9, 2, true);
    // The special names move from models 0, 1, 2 to 4, 0 and 7, while the id fields still say 0,
    // 1, 2; a reported silenceId of 4 can then come from the name alone. The plain names are
    // written first because model 0 is named twice, and the later "sp" must win.
    for (int i = 0; i < 3; ++i) MakeModelName("\"m" + std::to_string(i) + "\"", named.models[i].name);
    MakeModelName("\"sil\"", named.models[4].name);
    MakeModelName("\"sp\"", named.models[0].name);
    MakeModelName("\"bghmm\"", named.models[7].name);
    WriteFileBytes(folder_ / "named.dll", *WriteAcousticModelFile(named));
    AcousticModelFile unnamed = MakeModelFile(8, 5, 1, false);
    // Without names the ids have to come from these fields; silence and background differ from the
    // fixture's 0 and 2, so a fixed default would show.
    unnamed.silenceId = 2;
    unnamed.shortPauseId = 1;
    unnamed.backgroundId = 3;
    WriteFileBytes(folder_ / "unnamed.dll", *WriteAcousticModelFile(unnamed));
    const DescrambleKey key = DeriveDescrambleKey(kSeed);
    TaggedPhraseFile tagged = MakeTaggedPhrases(5, 8);
    tagged.phrases.push_back({"\xc4\xe3\xba\xc3"});  // 你好 in GBK
    WriteFileBytes(folder_ / "tagged.dat", *WriteTaggedPhraseFile(tagged, key));
    LinePhraseFile line = MakeLinePhrases(4, 8);
    line.text = "\xc4\xe3\xba\xc3!\r\n\r\n" + line.text;
    // Records are matched to non-empty lines in order, so the new first line needs its record at
    // the front; the empty line after it takes none.
    line.records.insert(line.records.begin(), LinePhraseRecord{{"ni_hao"}, {5}, {2, 3}});
    WriteFileBytes(folder_ / "line.dat", *WriteLinePhraseFile(line, key));
    WriteFileBytes(folder_ / "bad.dat", {'Q', 'O', 'R', 'S', 'F', 'O', 'R', 'M', 1, 0, 0, 0});
    WriteFileBytes(folder_ / "bad.dll", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }

  // Runs the tool in the test's folder; `input` feeds nothing, stderr goes to a file.
  ToolRun Tool(const std::string& args) {
    const std::string errPath = (folder_ / "stderr.txt").string();
    // Changing folder first lets the arguments use bare file names. PELUTIKO_TOOL must be a string
    // literal, as it joins with its neighbours at compile time. The pipe carries standard output
    // alone, hence the file for standard error.
    const std::string command =
        "cd '" + folder_.path().string() + "' && '" PELUTIKO_TOOL "' " + args + " 2>'" + errPath + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    // Waiting comes after the output is read to its end; closing the pipe sooner could stop a
    // program that is still writing.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    // With a zero byte as delimiter, getline takes the whole error text, line breaks included.
    std::getline(err, run.err, '\0');
    return run;
  }

  json Json(const ToolRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    // The false argument turns off exceptions: output that is not JSON gives a discarded value
    // instead.
    return json::parse(run.out, nullptr, false);
  }

  TempDir folder_;
};

TEST_F(ToolTest, ModelInfoShowsBothLayouts) {
  const json named = Json(Tool("model info named.dll"));
  EXPECT_EQ(named["layout"], "named");
  EXPECT_EQ(named["modelCount"], 8);
  EXPECT_EQ(named["stateCount"], 9);
  EXPECT_EQ(named["transitionCount"], 8);
  EXPECT_EQ(named["silenceId"], 4);
  EXPECT_EQ(named["shortPauseId"], 0);
  EXPECT_EQ(named["backgroundId"], 7);
  ASSERT_EQ(named["models"].size(), 8u);
  EXPECT_EQ(named["models"][4]["name"], "\"sil\"");
  EXPECT_EQ(named["models"][3]["name"], "\"m3\"");
  EXPECT_EQ(named["models"][3]["stateIndex"], json({0, 1, 2}));
  EXPECT_EQ(named["models"][3]["transitionIndex"], 3);
  EXPECT_EQ(named["states"][8]["mixtureCount"], 2);

  const json unnamed = Json(Tool("model info unnamed.dll"));
  EXPECT_EQ(unnamed["layout"], "unnamed");
  EXPECT_EQ(unnamed["silenceId"], 2);
  EXPECT_EQ(unnamed["shortPauseId"], 1);
  EXPECT_EQ(unnamed["backgroundId"], 3);
  EXPECT_EQ(unnamed["models"][0]["name"], "");
}

// Smoothing writes a file of the same layout, models and ids, with the options applied and
// nothing else changed; without options the very bytes.
TEST_F(ToolTest, ModelSmoothKeepsTheLayoutAndAppliesTheOptions) {
  for (const char* layout : {"named", "unnamed"}) {
    SCOPED_TRACE(layout);
    const std::string in = std::string(layout) + ".dll";
    ASSERT_EQ(Tool("model smooth " + in + " same.dll").status, 0);
    EXPECT_EQ(ReadFileBytes(folder_ / "same.dll"), ReadFileBytes(folder_ / in));
    const ToolRun run = Tool("model smooth --variance-scale 2 --components 1 " + in + " out.dll");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    json before = Json(Tool("model info " + in));
    json after = Json(Tool("model info out.dll"));
    // Of all the info shown, the component count is the one thing allowed to change, 2 to 1 for
    // named.dll and 1 to 1 for unnamed.dll; after this edit one comparison covers the rest.
    for (json& state : before["states"]) state["mixtureCount"] = 1;
    EXPECT_EQ(after, before);
    const auto original = ReadAcousticModelFile(ReadFileBytes(folder_ / in));
    const auto smoothed = ReadAcousticModelFile(ReadFileBytes(folder_ / "out.dll"));
    ASSERT_TRUE(original && smoothed);
    EXPECT_EQ(smoothed->tail, original->tail);
    ASSERT_EQ(smoothed->transitions.size(), original->transitions.size());
    for (size_t t = 0; t < original->transitions.size(); ++t)
      EXPECT_EQ(smoothed->transitions[t].probabilities, original->transitions[t].probabilities);
  }
}

TEST_F(ToolTest, PhrasesListShowsBothForms) {
  const json tagged = Json(Tool("phrases list tagged.dat --seed " + std::to_string(kSeed)));
  EXPECT_EQ(tagged["form"], "tagged");
  ASSERT_EQ(tagged["phrases"].size(), 6u);
  // The file holds GBK bytes and the JSON UTF-8; the final space comes from joining tagged words.
  EXPECT_EQ(tagged["phrases"][5]["text"], "你好 ");
  EXPECT_EQ(tagged["phrases"][1]["words"], json({"am", "a"}));
  EXPECT_EQ(tagged["phrases"][1]["wordCount"], 2);
  // Without --model the lexicon keeps every id; with it, silence and short pause go.
  EXPECT_EQ(tagged["lexicon"][0]["modelIds"], json({0, 3, 4, 1, 5}));
  const json filtered =
      Json(Tool("phrases list tagged.dat --model unnamed.dll --seed " + std::to_string(kSeed)));
  // In unnamed.dll silence is 2 and the short pause 1, so from 0, 3, 4, 1, 5 the 1 alone goes; 0
  // is an ordinary model here.
  EXPECT_EQ(filtered["lexicon"][0]["modelIds"], json({0, 3, 4, 5}));

  const json line = Json(Tool("phrases list line.dat --seed " + std::to_string(kSeed)));
  EXPECT_EQ(line["form"], "line");
  // Four generated lines and the inserted one; the empty line gives no phrase.
  ASSERT_EQ(line["phrases"].size(), 5u);
  EXPECT_EQ(line["phrases"][0]["text"], "你好!");
  EXPECT_EQ(line["phrases"][0]["words"], json({"nihao"}));
  EXPECT_EQ(line["phrases"][0]["wordValues"], json({5}));
  EXPECT_EQ(line["phrases"][0]["modelIds"], json({2, 3}));
  EXPECT_TRUE(line["lexicon"].empty());
}

TEST_F(ToolTest, SeedComesFromTheCourseSettingsUnlessGiven) {
  ToolRun run = Tool("phrases list tagged.dat");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--seed"), std::string::npos) << run.err;

  std::filesystem::create_directories(folder_ / "Resource");
  // The temporary stream is closed at the end of this statement, so the tool sees the finished
  // file. Spaces around the equals sign are accepted.
  std::ofstream(folder_ / "Resource" / "course.ini") << "[General]\nsignSalt=x\nkeySeed = " << kSeed << "\n";
  EXPECT_EQ(Json(Tool("phrases list tagged.dat"))["phrases"].size(), 6u);
  // --seed wins over the settings file.
  run = Tool("phrases list tagged.dat --seed 5");
  EXPECT_EQ(run.status, 2);

  // A value that is not a number is treated like a missing one: the message again points to
  // --seed.
  std::ofstream(folder_ / "Resource" / "course.ini") << "signSalt=x\nkeySeed=twelve\n";
  run = Tool("phrases list tagged.dat");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--seed"), std::string::npos) << run.err;
}

TEST_F(ToolTest, ListPackListGivesTheSameJson) {
  for (const char* form : {"tagged", "line"}) {
    SCOPED_TRACE(form);
    const std::string seed = " --seed " + std::to_string(kSeed);
    const ToolRun first = Tool(std::string("phrases list ") + form + ".dat --model named.dll" + seed);
    ASSERT_EQ(first.status, 0) << first.err;
    std::ofstream(folder_ / "in.json") << first.out;
    const ToolRun pack =
        Tool(std::string("phrases pack --form ") + form + " --model named.dll" + seed + " in.json out.dat");
    ASSERT_EQ(pack.status, 0) << pack.err;
    const ToolRun second = Tool("phrases list out.dat --model named.dll" + seed);
    ASSERT_EQ(second.status, 0) << second.err;
    // Parsing first makes this a comparison of values, not of spacing.
    EXPECT_EQ(json::parse(second.out), json::parse(first.out));
  }
}

TEST_F(ToolTest, BadFilesAndArgumentsExitWithTwo) {
  const std::string seed = " --seed " + std::to_string(kSeed);
  // Id 8 is the first outside named.dll, whose eight models are 0 to 7.
  std::ofstream(folder_ / "ids.json")
      << R"({"phrases":[{"text":"a","wordCount":1,"words":["a"],"wordValues":[1],"modelIds":[8]}],"lexicon":[]})";
  std::ofstream(folder_ / "broken.json") << "{\"phrases\": [";
  // Guards against a value of 2^64 - 1 being packed as -1: above the int64 range the JSON
  // reader keeps the number unsigned, and a plain signed read wraps it.
  std::ofstream(folder_ / "huge.json")
      << R"({"phrases":[{"text":"a","words":["a"],"wordValues":[18446744073709551615],"modelIds":[]}]})";
  // Seed 1 is not the one tagged.dat was scrambled with, so listing it fails although the file
  // itself is intact.
  const char* const commands[] = {
      "model info bad.dll",
      "model info missing.dll",
      "model info",
      "model show named.dll",
      "model smooth named.dll",
      "model smooth --variance-scale 0 named.dll out.dll",
      "model smooth --variance-scale abc named.dll out.dll",
      "model smooth --variance-floor -1 named.dll out.dll",
      "model smooth --weight-floor 0.5 named.dll out.dll",  // 2 components: under 1/2 only
      "model smooth --components 0 named.dll out.dll",
      "model smooth --components 1.5 named.dll out.dll",
      "model smooth --bogus 1 named.dll out.dll",
      "model smooth bad.dll out.dll",
      "model smooth missing.dll out.dll",
      "phrases list bad.dat --seed 1",
      "phrases list missing.dat --seed 1",
      "phrases list tagged.dat --seed 1",
      "phrases list tagged.dat --seed abc",
      "phrases list tagged.dat --seed",
      "phrases list tagged.dat --model bad.dll --seed 1",
      "phrases list tagged.dat --model unnamed.dll --seed 1 --bogus",
      "phrases list line.dat --model bad.dll --seed 1",
      "phrases pack --form line --model named.dll --seed 1 ids.json out.dat",
      "phrases pack --form line --model named.dll --seed 1 broken.json out.dat",
      "phrases pack --form line --model named.dll --seed 1 huge.json out.dat",
      "phrases pack --form round --model named.dll --seed 1 ids.json out.dat",
      "phrases pack --form line --seed 1 ids.json out.dat",
      "phrases",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const ToolRun run = Tool(command);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    // One clear line.
    EXPECT_FALSE(run.err.empty());
    // The first line break must be the last character, so there is exactly one line. With empty
    // text both sides would be npos and agree, which is why emptiness is ruled out before.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  // The folder is new for this test, so a file found here would have been left by a refused
  // command.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out.dat"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out.dll"));
}

// A model or phrase file above 64 MiB is refused from its size: a 1 GiB one used to be read
// whole first. --help states the limit.
TEST_F(ToolTest, FilesAbove64MiBAreRefusedBeforeTheyAreRead) {
  ASSERT_TRUE(WriteSparseFile(folder_ / "huge", uint64_t{64} << 20));  // at the limit: read
  ASSERT_TRUE(WriteSparseFile(folder_ / "huge.bin", (uint64_t{64} << 20) + 1));
  // 64 * 1024 * 1024 = 67108864; one byte more is the smallest size refused.
  const std::string tooLarge = "huge.bin: too large (67108865 bytes, at most 67108864)\n";
  const std::string seed = " --seed " + std::to_string(kSeed);
  // No test step creates x.json, so the size message for the model also shows that the model is
  // looked at before the JSON.
  const struct {
    std::string command;
    std::string err;  // the end of stderr
  } cases[] = {
      {"model info huge.bin", tooLarge},
      {"phrases list huge.bin" + seed, tooLarge},
      {"phrases list tagged.dat --model huge.bin" + seed, tooLarge},
      {"phrases pack --form line --model huge.bin" + seed + " x.json out.dat", tooLarge},
      {"phrases pack --form line --model named.dll" + seed + " huge.bin out.dat", tooLarge},
      {"model smooth huge.bin out.dll", tooLarge},
      {"model info huge", "huge: "},  // refused by its contents
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun run = Tool(c.command);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // Guards the subtraction below: with shorter output it would wrap and substr would throw.
    ASSERT_GE(run.err.size(), c.err.size());
    if (c.err == tooLarge) {
      EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err) << run.err;
    } else {
      EXPECT_EQ(run.err.find("too large"), std::string::npos) << run.err;
    }
  }
  for (const char* command : {"model --help", "phrases --help"}) {
    EXPECT_NE(Tool(command).out.find("64 MiB (67108864 bytes)"), std::string::npos) << command;
  }
}

}  // namespace

}  // namespace pelutiko
