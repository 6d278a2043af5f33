#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/models/phrase_data.h"
#include "tools/authoring/pronunciation_dictionary.h"

namespace pelutiko {

// One unit's phrase source (course/units/unit<N>.json): the phrases in the order the
// unit's movie numbers them.
struct SourcePhrase {
  std::string text;     // English, UTF-8
  std::string meaning;  // Chinese, UTF-8
};

struct PhraseSource {
  int32_t unit = 0;
  std::string topic;
  std::vector<SourcePhrase> phrases;
  // "extraPronunciations": word -> pronunciations (phone lists) the unit accepts besides the
  // dictionary's, e.g. a British one the dictionary lacks. Words are lower case.
  std::map<std::string, std::vector<std::vector<std::string>>> extraPronunciations;
  // "backgroundCompetitor": {"models": N, "penalty": P} with N > 0 appends, after the movie's
  // phrases, one phrase the movie never asks for: the word kBackgroundWord, pronounced as 1 to N
  // models "bgcompetitor" in a row. That model has the background model's states and its
  // transitions scaled by exp(-P), a cost of P per frame (natural log). It competes with the
  // expected phrase when every phrase of the unit competes (the course setting
  // allPhrasesCompete = 1): speech that matches none of the unit's phrases better than general
  // speech by P a frame wins it, and the expected phrase scores 0.
  int32_t backgroundCompetitorModels = 0;
  double backgroundCompetitorPenalty = 0.0;
};

inline constexpr char kBackgroundWord[] = "<background>";
inline constexpr char kBackgroundCompetitorModel[] = "bgcompetitor";

Result<PhraseSource> ParsePhraseSource(const std::string& json);

struct UnitFiles {
  std::vector<uint8_t> model;    // unit<N>.dll
  std::vector<uint8_t> phrases;  // unit<N>.dat, tagged form
};

// The unit's files: every phrase's words with all their dictionary pronunciations, then the
// source's extra ones, as the lexicon of the tagged phrase form, and the trained models those
// pronunciations use (plus silence, short pause and background) as its model file. When the
// trained set holds context-dependent models (context_models.h), each phone is written as the
// model of its context within the word; a set of plain phone models is used as it is. A word
// with no pronunciation, a phone the trained set lacks, or an extra pronunciation of a word no
// phrase uses is a failure naming it.
Result<UnitFiles> BuildUnit(const PhraseSource& source, const PronunciationDictionary& dictionary,
                            const AcousticModelFile& trained, const DescrambleKey& key);

}  // namespace pelutiko
