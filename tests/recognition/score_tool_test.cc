// pelutiko-tool score end to end: an espeak-ng recording against a unit whose models were
// estimated from that recording (the expected phrase) and from another one (a competitor).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/models/phrase_data.h"
#include "tests/features/speech_fixture.h"
#include "tests/models/model_fixtures.h"
#include "tests/recognition/speech_models.h"
#include "tests/sparse_wav.h"

namespace pelutiko {

namespace {

// Synthesizes two sentences, builds a model file and a phrase file from them, and runs the
// command-line tool on these files as a separate program. The fixture prepares the unit before
// each test, and Score passes it to the tool with whatever seed, index and recording the test
// adds. The tests then check the exit code, the JSON or text on standard output and the message on
// standard error. Phrase 0 is the sentence spoken in a.wav and phrase 1 is its competitor, so the
// choice of index decides whether the expected phrase can win.
constexpr int32_t kSeed = 24680;
constexpr int32_t kPadding = 4800;  // 0.3 s of silence around the speech

class ScoreToolTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body, so no test runs on a half-built
    // unit.
    ASSERT_TRUE(SpeakToWav("en", "hello world", dir / "raw-a.wav"));
    ASSERT_TRUE(SpeakToWav("en", "the cat sat on a mat", dir / "raw-b.wav"));
    const std::vector<int16_t> a = Padded(LoadWaveform(dir / "raw-a.wav").samples);
    const std::vector<int16_t> b = Padded(LoadWaveform(dir / "raw-b.wav").samples);
    ASSERT_TRUE(WriteWav(dir / "a.wav", a, 16000, 1, 0x010000 | 0x0002));  // WAV, PCM 16
    const FeatureMatrix fa = EvaluationFeatures(a);
    const FeatureMatrix fb = EvaluationFeatures(b);
    // The padding is 4800 / 160 = 30 steps long. Taking 2 off gives 28, which keeps the silence
    // estimate clear of the speech, and the phones below start at 28 + 2 = 30.
    const int32_t silence = kPadding / 160 - 2;
    ModelBuilder builder(fa, 0, silence, 4);
    const std::vector<int32_t> p = builder.AddPhones(fa, silence + 2, fa.rows - silence - 2, 6, 1, "p");
    // Both sets of six phones go into one builder, so they must be added before Bytes() is written
    // out. The prefixes p and q let a test tell from a model name which phrase was recognized.
    const std::vector<int32_t> q = builder.AddPhones(fb, silence + 2, fb.rows - silence - 2, 6, 1, "q");
    WriteFileBytes(dir / "unit1.dll", builder.Bytes());

    LinePhraseFile phrases;
    // Texts and records are in the same order, and that position is what --index selects. The file
    // is written with a key derived from kSeed, so a run must pass the same number as --seed to
    // read it.
    phrases.text = JoinPhraseLines({"Hello, world!", "The cat sat on a mat."});
    phrases.records = {TwoWordRecord({"hello", "world"}, p), TwoWordRecord({"the", "cat"}, q)};
    WriteFileBytes(dir / "unit1.dat", *WriteLinePhraseFile(phrases, DeriveDescrambleKey(kSeed)));
  }

  static std::vector<int16_t> Padded(const std::vector<int16_t>& speech) {
    std::vector<int16_t> samples(kPadding, 0);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.insert(samples.end(), kPadding, 0);
    return samples;
  }

  // Adds no seed, index or recording of its own, so the error cases can leave one out or give a
  // bad one.
  ProgramResult Score(std::vector<std::string> extra) {
    std::vector<std::string> argv = {PELUTIKO_TOOL, "score",
                                     "--model",     (dir / "unit1.dll").string(),
                                     "--phrases",   (dir / "unit1.dat").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv);
  }

  TempDir dir;
};

TEST_F(ScoreToolTest, ExpectedPhraseWinsAndIsScoredWordByWord) {
  const ProgramResult json =
      Score({"--seed", std::to_string(kSeed), "--index", "0", (dir / "a.wav").string(), "--json"});
  // Stops here on failure, because parsing output that is not JSON would throw and hide the tool's
  // own message.
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto out = nlohmann::json::parse(json.out);
  const double score = out["score"].get<double>();
  EXPECT_GT(score, 50.0);
  EXPECT_LE(score, 100.0);
  EXPECT_GT(out["phonePassRatio"].get<double>(), 0.5);
  EXPECT_GT(out["wordPassRatio"].get<double>(), 0.5);
  ASSERT_EQ(out["words"].size(), 2u);
  EXPECT_EQ(out["words"][0]["index"], 0);
  EXPECT_EQ(out["words"][0]["text"], "hello");
  EXPECT_EQ(out["words"][1]["text"], "world");
  // Not reset between words, so the phones must follow one another without overlap across the
  // whole recording. Gaps are allowed, since a phone may start later than the previous one ended.
  int32_t previousEnd = 0;
  int32_t phones = 0;
  for (const auto& word : out["words"]) {
    for (const auto& phone : word["phones"]) {
      EXPECT_EQ(phone["model"].get<std::string>()[0], 'p');
      EXPECT_GE(phone["firstFrame"].get<int32_t>(), previousEnd);
      EXPECT_GE(phone["frames"].get<int32_t>(), 3);  // three emitting states, no skips
      EXPECT_LE(phone["confidence"].get<double>(), 1.0);
      previousEnd = phone["firstFrame"].get<int32_t>() + phone["frames"].get<int32_t>();
      ++phones;
    }
  }
  EXPECT_EQ(phones, 6);

  // The text form shows the same score, printed with %.9g.
  const ProgramResult text =
      Score({"--index", "0", "--seed", std::to_string(kSeed), (dir / "a.wav").string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  char expected[64];
  // The expected line is formatted from the score in the JSON output, so this compares two
  // separate runs of the tool. Searching with rfind from position 0 succeeds only if the output
  // begins with that line.
  std::snprintf(expected, sizeof expected, "score: %.9g\n", out["score"].get<double>());
  EXPECT_EQ(text.out.rfind(expected, 0), 0u) << text.out;
  // The phones are split three to a word: p0 to p2 belong to hello, so world must open with p3.
  EXPECT_NE(text.out.find("word 1 world\n  phone p3 first "), std::string::npos) << text.out;
  EXPECT_EQ(out["outcome"], "scored");
  EXPECT_EQ(out["outcomeReason"], "scored");
  EXPECT_EQ(out["winningPhrase"], 0);
}

// Every zero score says why, in the JSON as in the text.
TEST_F(ScoreToolTest, AZeroScoreSaysWhy) {
  // 1000 samples are below the minimum of 1600, so no phrase is recognized and the winning phrase
  // is -1.
  ASSERT_TRUE(WriteWav(dir / "short.wav", std::vector<int16_t>(1000, 3000), 16000, 1, 0x010000 | 0x0002));
  // Half of the expected phrase: it still wins, but only one of its two words passes.
  ASSERT_TRUE(SpeakToWav("en", "hello", dir / "raw-half.wav"));
  ASSERT_TRUE(WriteWav(dir / "half.wav", Padded(LoadWaveform(dir / "raw-half.wav").samples), 16000, 1,
                       0x010000 | 0x0002));
  // The three rows reach zero in different ways: the other phrase wins, nothing is recognized, or
  // the right phrase wins but 1 of 2 words gives a ratio of 0.5, which is not above 0.5. The text
  // names a winning phrase only in the first row.
  const struct {
    const char* what;
    std::string index;
    std::string wav;
    const char* outcome;
    const char* reason;
    int winningPhrase;
    const char* textLines;  // from the last figure on
  } cases[] = {
      {"competitor", "1", (dir / "a.wav").string(), "competitorWon", "another phrase won", 0,
       "meanWordScore: 0\noutcome: another phrase won\nwinning phrase: 0\n"},
      {"too short", "0", (dir / "short.wav").string(), "tooShort", "too short (fewer than 1600 samples)", -1,
       "meanWordScore: 0\noutcome: too short (fewer than 1600 samples)\n"},
      {"pass ratio gate", "0", (dir / "half.wav").string(), "passRatioGate",
       "scored 0: the phone or word pass ratio is not above 0.5", 0,
       "outcome: scored\nreason: scored 0: the phone or word pass ratio is not above 0.5\nword 0 hello\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult json = Score({"--seed", std::to_string(kSeed), "--index", c.index, c.wav, "--json"});
    // A zero score is still a result, so the tool exits with 0 and not with the 2 it uses for
    // errors.
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["score"], 0);
    EXPECT_EQ(out["outcome"], c.outcome);
    EXPECT_EQ(out["outcomeReason"], c.reason);
    EXPECT_EQ(out["winningPhrase"], c.winningPhrase);
    const ProgramResult text = Score({"--seed", std::to_string(kSeed), "--index", c.index, c.wav});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("score: 0\n", 0), 0u) << text.out;
    EXPECT_NE(text.out.find(c.textLines), std::string::npos) << text.out;
  }
}

// A file beyond its limit is refused from its size, before it is read: a 1 GiB recording used
// to be read whole and scored.
TEST_F(ScoreToolTest, HugeFilesAreRefusedBeforeTheyAreRead) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // The sample count is what fits in 1 GiB after a 44-byte header at two bytes a sample:
  // (1073741824 - 44) / 2 = 536870890.
  ASSERT_TRUE(WriteSparseWav(dir / "huge.wav", static_cast<uint32_t>((kGiB - 44) / 2), kGiB));
  ASSERT_TRUE(WriteSparseFile(dir / "huge.dll", kGiB));
  ASSERT_TRUE(WriteSparseFile(dir / "huge.dat", kGiB));
  const std::string model = (dir / "unit1.dll").string();
  const std::string phrases = (dir / "unit1.dat").string();
  const std::string wav = (dir / "a.wav").string();
  const struct {
    const char* what;
    std::string model;
    std::string phrases;
    std::string wav;
    std::string reason;
  } cases[] = {
      {"recording", model, phrases, (dir / "huge.wav").string(),
       "huge.wav: too large for a recording (1073741824 bytes, at most 17048576)"},
      {"model", (dir / "huge.dll").string(), phrases, wav,
       "huge.dll: too large (1073741824 bytes, at most 67108864)"},
      {"phrases", model, (dir / "huge.dat").string(), wav,
       "huge.dat: too large (1073741824 bytes, at most 67108864)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the program directly because Score would always pass the fixture's own model and
    // phrase files.
    const ProgramResult r = RunProgram({PELUTIKO_TOOL, "score", "--model", c.model, "--phrases", c.phrases,
                                        "--seed", std::to_string(kSeed), "--index", "0", c.wav, "--json"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The reason begins with the bare file name, so the directory printed before it does not
    // matter. The added newline makes sure the message ends there.
    EXPECT_NE(r.err.find(c.reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  const ProgramResult help = RunProgram({PELUTIKO_TOOL, "score", "--help"});
  // The limits in the help must agree with those in the messages: 8000000 samples of two bytes
  // plus 1048576 bytes make 17048576, and 64 MiB is 67108864 bytes.
  EXPECT_NE(help.out.find("17048576 bytes"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("8000000 samples"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("64 MiB"), std::string::npos) << help.out;
}

TEST_F(ScoreToolTest, AnotherPhraseWinsAgainstTheWrongExpectation) {
  const ProgramResult r = Score({"--seed", std::to_string(kSeed), "--index", "1", (dir / "a.wav").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("score: 0\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("outcome: another phrase won"), std::string::npos) << r.out;
}

TEST_F(ScoreToolTest, ErrorsAreOneLineWithExitTwo) {
  const std::string wav = (dir / "a.wav").string();
  const std::string seed = std::to_string(kSeed);
  const std::vector<std::vector<std::string>> cases = {
      {"--seed", seed, "--index", "2", wav},  // outside the unit
      {"--seed", seed, "--index", "x", wav},  // not a number
      {"--seed", seed, "--index", "0", (dir / "missing.wav").string()},
      {"--seed", seed, "--index", "0"},                            // no recording
      {"--seed", std::to_string(kSeed + 1), "--index", "0", wav},  // wrong key: no phrases
      {"--seed", seed, "--index", "0", wav, "--bogus"},
  };
  for (const auto& args : cases) {
    const ProgramResult r = Score(args);
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_TRUE(r.out.empty()) << r.out;
    // An empty string would pass the next check, because find returns npos and size() - 1 wraps
    // round to the same value. With text present, that check means the first newline is also the
    // last character.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // The recording, phrases and seed are all valid here, so only the absent model file can cause
  // the exit code.
  const ProgramResult noModel =
      RunProgram({PELUTIKO_TOOL, "score", "--model", (dir / "none.dll").string(), "--phrases",
                  (dir / "unit1.dat").string(), "--seed", seed, "--index", "0", wav});
  EXPECT_EQ(noModel.exitCode, 2);
}

}  // namespace

}  // namespace pelutiko
