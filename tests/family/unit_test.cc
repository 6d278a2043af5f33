// Building a family unit with the course's dictionary and models: the files the program loads,
// words the dictionary lacks, the prompts, and the engine scoring the unit it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/course_settings.h"
#include "family/espeak_voice.h"
#include "family/unit_maker.h"
#include "speech/engine/speech_engine.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

int32_t CourseKeySeed() {
  return CourseSettings::LoadFromProgramFolder(PELUTIKO_SOURCE_DIR).KeySeed().value_or(0);
}

const FamilyBuildResources& Resources() {
  static const FamilyBuildResources resources = [] {
    const std::string root = PELUTIKO_SOURCE_DIR;
    auto loaded = LoadFamilyResources({PELUTIKO_DICTIONARY, root + "/course/models/demo.dll",
                                       root + "/Resource/family/picture-keywords.json",
                                       root + "/course/icons/index.json", PELUTIKO_TEST_ICON_SET},
                                      CourseKeySeed());
    EXPECT_TRUE(loaded) << loaded.reason();
    return std::move(*loaded);
  }();
  return resources;
}

void WriteFiles(const std::filesystem::path& folder, const FamilyUnitFiles& files) {
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// 16 kHz speech as the microphone gives it, from espeak-ng's 22050 Hz.
std::vector<int16_t> At16k(const SynthesisedSpeech& speech) {
  std::vector<int16_t> out;
  const double step = speech.sampleRate / 16000.0;
  std::vector<int16_t> lead(4000, 0);
  out.insert(out.end(), lead.begin(), lead.end());
  for (double at = 0; at + 1 < speech.samples.size(); at += step) {
    const auto i = static_cast<size_t>(at);
    const double f = at - static_cast<double>(i);
    out.push_back(static_cast<int16_t>(std::lround(speech.samples[i] * (1 - f) + speech.samples[i + 1] * f)));
  }
  out.insert(out.end(), lead.begin(), lead.end());
  return out;
}

const FamilyUnit kUnit{"第三周 <b>",
                       {{"Pikachu", "皮卡丘", "yellow"},
                        {"dinosaur", "恐龙", "fluent-emoji-flat:elephant"},
                        {"Good morning!", "早上好", "good-morning"}},
                       {}};

TEST(MakeFamilyUnit, GivesEveryFileAndPronouncesWordsTheDictionaryLacks) {
  const auto files = MakeFamilyUnit(kUnit, Resources());
  ASSERT_TRUE(files) << files.problem().message << " " << files.problem().detail;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : *files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"lesson.html", "pictures/1.svg", "practice.html", "sounds/0.wav",
                                             "sounds/1.wav", "sounds/2.wav", "unit.dat", "unit.dll", "unit.json"}));
  const std::string json(files->at(kUnitJson).begin(), files->at(kUnitJson).end());
  const auto stored = ParseFamilyUnitJson(json);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "第三周 <b>");
  // Only the word the dictionary lacks carries its own phones.
  ASSERT_EQ(stored->extraPronunciations.size(), 1u);
  EXPECT_EQ(stored->extraPronunciations.at("pikachu"),
            (std::vector<std::string>{"P", "IH", "K", "AE", "CH", "UW"}));
  for (size_t i = 0; i < 3; ++i) {
    const auto& wav = files->at(PromptFileName(i));
    ASSERT_GT(wav.size(), 44u + 22050u);  // more than half a second
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  }
  const std::string practice(files->at(kPracticeMovie).begin(), files->at(kPracticeMovie).end());
  EXPECT_NE(practice.find("data-record=\"2\""), std::string::npos);
  EXPECT_NE(practice.find("src=\"sounds/2.wav\""), std::string::npos);
  // The library's picture is the unit's own copy, framed as the course's; a drawn picture of the
  // course (units saved before the library) is the course's.
  const std::string lesson(files->at(kLessonMovie).begin(), files->at(kLessonMovie).end());
  for (const std::string* movie : {&practice, &lesson}) {
    EXPECT_NE(movie->find("src=\"pictures/1.svg\""), std::string::npos);
    EXPECT_NE(movie->find("src=\"course:pictures/good-morning.svg\""), std::string::npos);
    EXPECT_NE(movie->find("src=\"course:pictures/yellow.svg\""), std::string::npos);
  }
  const std::string picture(files->at("pictures/1.svg").begin(), files->at("pictures/1.svg").end());
  EXPECT_EQ(picture,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">"
            "<circle cx=\"100\" cy=\"100\" r=\"96\" fill=\"#fff3c4\"/>"
            "<svg x=\"28\" y=\"28\" width=\"144\" height=\"144\" viewBox=\"0 0 24 24\">"
            "<rect x=\"2\" y=\"4\" width=\"20\" height=\"16\" fill=\"#9aa5b1\"/></svg></svg>\n");
}

// The engine loads the unit as the program loads a course unit, and scores spoken words: the word
// the dictionary lacks is accepted when said and refused when another word of the unit is
// expected.
TEST(MakeFamilyUnit, TheEngineLoadsAndScoresTheUnit) {
  const auto files = MakeFamilyUnit(kUnit, Resources());
  ASSERT_TRUE(files);
  TempDir folder;
  WriteFiles(folder.path(), *files);
  SpeechEngine engine;
  ASSERT_EQ(engine.Init((folder / "unit.dll").c_str(), "", CourseKeySeed()), kSpeechInitLoaded);
  engine.SetThresholds(0.6f, 0.5f);
  ASSERT_EQ(engine.LoadPhrases((folder / "unit.dat").c_str()), 3);

  const auto speech = EspeakSpeak("Pikachu", SpokenVoice{"en", 140, 0, 45});
  ASSERT_TRUE(speech);
  std::vector<int16_t> samples = At16k(*speech);
  std::vector<int16_t> copy = samples;
  EXPECT_GT(engine.Evaluate(samples.data(), static_cast<int32_t>(samples.size()), 0, 0), 0.0f);
  EXPECT_EQ(engine.Evaluate(copy.data(), static_cast<int32_t>(copy.size()), 1, 0), 0.0f);
}

TEST(MakeFamilyUnit, RefusesBadInputBeforeBuilding) {
  FamilyUnit twice = kUnit;
  twice.entries[2].text = "PIKACHU";
  const auto files = MakeFamilyUnit(twice, Resources());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.problem().entry, 2);
  EXPECT_NE(files.problem().message.find("一样"), std::string::npos);
}

// Only pictures this computer's library has: one of its index the installed set lacks, or a name
// that is neither the library's nor the course's, is refused and the entry named.
TEST(MakeFamilyUnit, RefusesPicturesThatAreNotThere) {
  for (const char* picture : {"fluent-emoji-flat:sauropod", "fluent-emoji-flat:", "fluent-emoji-flat:../x",
                              "elephant-face", "fluent-emoji-flat:yellow"}) {
    FamilyUnit unit = kUnit;
    unit.entries[1].picture = picture;
    const auto files = MakeFamilyUnit(unit, Resources());
    ASSERT_FALSE(files) << picture;
    EXPECT_EQ(files.problem().entry, 1) << picture;
    EXPECT_NE(files.problem().message.find("图"), std::string::npos) << files.problem().message;
  }
}

TEST(MakeFamilyUnit, AWordThatCannotBePronouncedIsNamed) {
  FamilyUnit unit = kUnit;
  unit.entries[1].text = "dino '";  // an apostrophe alone is a word with no sound
  const auto files = MakeFamilyUnit(unit, Resources());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.problem().entry, 1);
  EXPECT_NE(files.problem().message.find("读不出来"), std::string::npos) << files.problem().message;
}

TEST(PronounceWord, PrefersTheDictionary) {
  bool fromDictionary = false;
  const auto hello = PronounceWord("hello", Resources(), &fromDictionary);
  ASSERT_TRUE(hello);
  EXPECT_TRUE(fromDictionary);
  EXPECT_EQ(*hello, (std::vector<std::string>{"HH", "AH", "L", "OW"}));
  const auto ultraman = PronounceWord("ultraman", Resources(), &fromDictionary);
  ASSERT_TRUE(ultraman) << ultraman.reason();
  EXPECT_FALSE(fromDictionary);
}

}  // namespace
}  // namespace pelutiko
