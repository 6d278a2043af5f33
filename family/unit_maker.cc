/*
 * Makes the complete set of files for a family unit from the parent's entries, in memory and
 * without saving it. The resources are loaded first and then passed to each build. A build tidies
 * and checks the unit, finds phones for each word, builds the models and phrases, and then adds
 * movies, pictures and spoken prompts. Import uses the movie and prompt step by itself, as its
 * models and phrases already exist. The first problem ends a build, with the entry's number where
 * one entry is to blame.
 */
#include "family/unit_maker.h"

#include <algorithm>
#include <set>

#include "common/text_file.h"
#include "family/entry_checks.h"
#include "family/espeak_voice.h"
#include "family/ipa_phones.h"
#include "family/prompt_sound.h"
#include "family/unit_movies.h"
#include "speech/models/byte_reader.h"
#include "tools/authoring/unit_builder.h"

namespace pelutiko {

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Strips quotes but keeps the rest of the name, so a phone must equal a full model name to count
// as trained.
std::set<std::string> TrainedPhones(const AcousticModelFile& trained) {
  std::set<std::string> phones;
  for (const ModelFileModel& model : trained.models) {
    std::string name(model.name.data(), std::find(model.name.begin(), model.name.end(), '\0'));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    phones.insert(name);
  }
  return phones;
}

}  // namespace

// Counts from 0 like the entries: the first entry's prompt is sounds/0.wav.
std::string PromptFileName(size_t index) { return "sounds/" + std::to_string(index) + ".wav"; }

Result<FamilyBuildResources> LoadFamilyResources(const FamilyResourcePaths& paths, int32_t keySeed) {
  FamilyBuildResources resources;
  auto dictionary = LoadPronunciationDictionary(paths.dictionary);
  if (!dictionary) return Fail(dictionary.reason());
  resources.dictionary = std::move(*dictionary);
  if (Status size = CheckCourseFileSize(paths.models.c_str()); !size)
    return Fail(paths.models + ": " + size.reason());
  std::vector<uint8_t> modelBytes;
  if (!ReadCourseFile(paths.models.c_str(), modelBytes)) return Fail("cannot read " + paths.models);
  auto trained = ReadAcousticModelFile(modelBytes);
  if (!trained) return Fail(paths.models + ": " + trained.reason());
  resources.trained = std::move(*trained);
  auto icons = IconSet::Load(paths.iconSet);
  if (!icons) return Fail(paths.iconSet + ": " + icons.reason());
  resources.icons = std::move(*icons);
  auto pictures = PictureIndex::Load(paths.pictures);
  if (!pictures) return Fail(paths.pictures + ": " + pictures.reason());
  resources.pictures = std::move(*pictures);
  // Needs both the pictures and the icons loaded above, since only icons that the set holds are
  // added to the index.
  if (Status added = resources.pictures.LoadIcons(paths.iconIndex, resources.icons); !added)
    return Fail(paths.iconIndex + ": " + added.reason());
  // Both forms are kept: the unit builder takes the key, while the engine check on import starts
  // from the seed.
  resources.keySeed = keySeed;
  resources.key = DeriveDescrambleKey(keySeed);
  return resources;
}

// The dictionary goes first, and its first listed pronunciation wins; other words go through
// eSpeak's IPA. `fromDictionary` may be null, and is set even when the word then fails.
Result<std::vector<std::string>> PronounceWord(const std::string& word, const FamilyBuildResources& resources,
                                               bool* fromDictionary) {
  if (const auto known = Pronounce(resources.dictionary, word); known && !known->empty()) {
    if (fromDictionary) *fromDictionary = true;
    return known->front();
  }
  if (fromDictionary) *fromDictionary = false;
  const auto ipa = EspeakIpa(word);
  if (!ipa) return Fail(ipa.reason());
  auto phones = IpaToPhones(*ipa);
  if (!phones) return Fail("'" + word + "' (" + *ipa + "): " + phones.reason());
  // A phone made from IPA may lack a trained model. Finding that here lets the message name the
  // word and the phone.
  const std::set<std::string> trained = TrainedPhones(resources.trained);
  for (const std::string& phone : *phones) {
    if (!trained.count(phone)) return Fail("'" + word + "': the models have no phone " + phone);
  }
  return phones;
}

Outcome<FamilyUnitFiles> MakeFamilyMoviesAndPrompts(const FamilyUnit& unit, const IconSet& icons) {
  FamilyUnitFiles files;
  files[kLessonMovie] = Bytes(FamilyLessonMovie(unit));
  files[kPracticeMovie] = Bytes(FamilyPracticeMovie(unit));
  for (size_t i = 0; i < unit.entries.size(); ++i) {
    // The unit keeps its own copy of the library's picture: it opens as saved whatever a later
    // version of the library renames or drops.
    const std::string& picture = unit.entries[i].picture;
    // Pictures without the library's prefix get no copy in the unit.
    if (IsIconPicture(picture)) {
      // sizeof counts the prefix's closing NUL, hence the minus one.
      const Icon* icon = icons.Find(picture.substr(sizeof(kIconPrefix) - 1));
      if (!icon)
        return MakeProblem("没有找到第" + std::to_string(i + 1) + "个单词的图，请重新选一张。",
                           "unknown picture: " + picture, static_cast<int>(i));
      files[FamilyPictureFileName(i)] = Bytes(FramedIconSvg(*icon));
    }
    auto sound = SpeakPrompt(unit.entries[i].text);
    // SpeakPrompt does not know which entry it speaks, so its problem is rebuilt here with the
    // index.
    if (!sound) return Problem{sound.problem().message, static_cast<int>(i), sound.problem().detail};
    files[PromptFileName(i)] = std::move(*sound);
  }
  return files;
}

Outcome<std::vector<uint8_t>> SpeakPrompt(const std::string& text) {
  const auto speech = EspeakSpeak(text);
  if (!speech) return MakeProblem("现在不能朗读，请稍后再试。", speech.reason());
  // Trimming comes before the emptiness test because speech that is all quiet still has samples
  // until then.
  const std::vector<int16_t> trimmed = TrimAndPad(speech->samples, speech->sampleRate);
  if (trimmed.empty())
    return MakeProblem("这个单词读不出声音，请检查拼写。", "silent prompt for '" + text + "'");
  return WavFileBytes(trimmed, speech->sampleRate);
}

Outcome<FamilyUnitFiles> MakeFamilyUnit(const FamilyUnit& input, const FamilyBuildResources& resources) {
  // Tidied before it is checked, so the text that passes the checks is the text that gets built.
  FamilyUnit unit = TidyFamilyUnit(input);
  if (Checked checked = CheckFamilyUnit(unit, resources.pictures); !checked) return checked.problem();

  // Phones for the words the dictionary lacks; whatever the input carried is made afresh.
  unit.extraPronunciations.clear();
  PhraseSource source;
  source.unit = 1;
  source.topic = "family";
  for (size_t i = 0; i < unit.entries.size(); ++i) {
    const FamilyEntry& entry = unit.entries[i];
    source.phrases.push_back({entry.text, entry.meaning});
    // A phrase is looked up word by word, so a single unreadable word stops the unit and is named
    // in the message.
    for (const std::string& word : SplitWords(entry.text)) {
      bool fromDictionary = false;
      const auto phones = PronounceWord(word, resources, &fromDictionary);
      if (!phones) {
        return MakeProblem(
            "第" + std::to_string(i + 1) + "个单词里的“" + word + "”读不出来，请检查拼写或换一个词。",
            phones.reason(), static_cast<int>(i));
      }
      // Recorded twice: the builder needs the phones now, and the unit's own copy is what
      // CheckPronunciations accepts for a word the dictionary lacks. The builder takes a list of
      // pronunciations for each word, hence the extra braces.
      if (!fromDictionary) {
        unit.extraPronunciations[word] = *phones;
        source.extraPronunciations[word] = {*phones};
      }
    }
  }
  // Runs before the movies and prompts, so a unit that cannot be built fails without any prompt
  // being spoken.
  const auto built = BuildUnit(source, resources.dictionary, resources.trained, resources.key);
  if (!built) return MakeProblem("这个单元做不出来。", "unit builder: " + built.reason());

  auto files = MakeFamilyMoviesAndPrompts(unit, resources.icons);
  if (!files) return files.problem();
  (*files)[kUnitJson] = Bytes(FamilyUnitJson(unit));
  (*files)[kUnitModel] = built->model;
  (*files)[kUnitPhrases] = built->phrases;
  return files;
}

}  // namespace pelutiko
