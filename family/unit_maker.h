#pragma once
// Builds a family unit on this computer, all in memory: the phrase file and model subset (the
// course tool's unit builder, BuildUnit, with the packaged dictionary; a word the dictionary lacks
// is pronounced by espeak-ng's phonemizer through the IPA table), the spoken prompts in the
// lessons' voice (libespeak-ng) and the lesson and practice movies. Nothing is written here;
// FamilyStore saves the files.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "family/family_unit.h"
#include "family/icon_set.h"
#include "family/picture_index.h"
#include "family/problem.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/models/descramble_key.h"
#include "tools/authoring/pronunciation_dictionary.h"

namespace pelutiko {

// What building needs, loaded once: the dictionary, the trained models the course's units are
// cut from, the course's phrase-file key, the picture library and the picture index.
struct FamilyBuildResources {
  PronunciationDictionary dictionary;
  AcousticModelFile trained;
  DescrambleKey key{};
  int32_t keySeed = 0;
  IconSet icons;
  PictureIndex pictures;
};

struct FamilyResourcePaths {
  std::string dictionary;  // CMU-style pronunciation dictionary
  std::string models;      // the trained models (course/models/*.dll)
  std::string pictures;    // picture-keywords.json: the course's drawn pictures
  std::string iconIndex;   // the picture library's index.json
  std::string iconSet;     // the picture library's icons.json
};

Result<FamilyBuildResources> LoadFamilyResources(const FamilyResourcePaths& paths, int32_t keySeed);

// A unit's files by their place in its folder: unit.json, unit.dll, unit.dat, lesson.html,
// practice.html, sounds/<index>.wav and, for each entry with a picture of the library,
// pictures/<index>.svg.
using FamilyUnitFiles = std::map<std::string, std::vector<uint8_t>>;

inline constexpr char kUnitJson[] = "unit.json";
inline constexpr char kUnitModel[] = "unit.dll";
inline constexpr char kUnitPhrases[] = "unit.dat";
inline constexpr char kLessonMovie[] = "lesson.html";
inline constexpr char kPracticeMovie[] = "practice.html";
std::string PromptFileName(size_t index);  // "sounds/<index>.wav"

// The phones of `word` (lower case): the dictionary's first pronunciation, or espeak-ng's mapped
// through the IPA table; a failure when neither gives one the trained models have.
Result<std::vector<std::string>> PronounceWord(const std::string& word, const FamilyBuildResources& resources,
                                               bool* fromDictionary = nullptr);

// Every file of the unit, from the parent's entries (tidied and checked first).
Outcome<FamilyUnitFiles> MakeFamilyUnit(const FamilyUnit& input, const FamilyBuildResources& resources);

// The movies, prompts and pictures of an already built unit (import makes them afresh on this
// computer, the pictures from its own picture library).
Outcome<FamilyUnitFiles> MakeFamilyMoviesAndPrompts(const FamilyUnit& unit, const IconSet& icons);

// One entry spoken as its prompt will be, as a WAV file: the parent listens before saving.
Outcome<std::vector<uint8_t>> SpeakPrompt(const std::string& text);

}  // namespace pelutiko
