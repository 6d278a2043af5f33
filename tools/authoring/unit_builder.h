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
  // "phoneCompetitor": {"phones": K, "penalty": P} with K > 0 appends, after the movie's phrases
  // (and the background competitor), one more phrase the movie never asks for: K words
  // kPhoneWord, each pronounced as any one phone of the trained set, without context, or as
  // nothing, so that the phrase is any string of up to K phones. Its phone models have the
  // trained states and their transitions scaled by exp(-P), a cost of P per frame. It competes
  // when every phrase of the unit competes (allPhrasesCompete = 1): an answer that fits no
  // phrase of the unit better than a free string of phones by P a frame scores 0.
  // An optional "insertion": I adds a cost of I (natural log) for every phone the path enters.
  int32_t phoneCompetitorPhones = 0;
  double phoneCompetitorPenalty = 0.0;
  double phoneCompetitorInsertion = 0.0;
  // "backgroundModel": {"components": K, "offset": A} with K > 0 gives the unit, instead of the
  // trained background model's states, one mixture made of every trained phone state's K
  // heaviest components with their weights times exp(A). The engine sums the components as
  // they are, so with A = 0 and every component it is the sum of the phone states' likelihoods,
  // at or above the best of them: the background loop, scored every frame, then sets the frame's
  // best to about what the best phone of the trained set would score, and a phone confidence
  // measures the aligned state against every phone, not only against the unit's.
  int32_t backgroundModelComponents = 0;
  double backgroundModelOffset = 0.0;
};

inline constexpr char kBackgroundWord[] = "<background>";
inline constexpr char kBackgroundCompetitorModel[] = "bgcompetitor";
inline constexpr char kPhoneWord[] = "<phone>";
// The phone competitor's model of a phone is named by the phone and this suffix ("AA~").
inline constexpr char kPhoneCompetitorSuffix[] = "~";

// Whether a phrase is one of the competitor phrases the unit builder appends (every word of
// them is written in angle brackets, which no word of a phrase source can be).
bool IsCompetitorPhrase(const std::vector<std::string>& words);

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
