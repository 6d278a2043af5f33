#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/models/descramble_key.h"

namespace pelutiko {

// A unit's phrase data: the phrases the child may be asked to say and, for tagged files,
// the pronunciation lexicon. Texts are bytes in the course's code page (GBK).

struct PhraseEntry {
  std::string text;  // display text
  int32_t wordCount = 0;
  std::vector<std::string> words;
  std::vector<int32_t> wordValues;  // line form only; not interpreted by the engine
  std::vector<int32_t> modelIds;    // line form only; ids into AcousticModelSet::models
  float score = -1.0f;              // 100 times the latest evaluation result
};
using PhraseList = std::vector<PhraseEntry>;

struct LexiconEntry {
  std::string word;
  std::vector<int32_t> modelIds;  // pronunciation; silence and short-pause ids dropped
};
using Lexicon = std::vector<LexiconEntry>;

inline constexpr char kTaggedPhraseTag[] = "QORSFORM";  // 8 bytes at the start, no terminator
constexpr int32_t kMaxPhraseWordLength = 99;            // longest word text, in bytes

enum class PhraseForm { kTagged, kLine };

// What the loader needs besides the file.
struct PhraseLoadContext {
  DescrambleKey key{};
  // Lexicon ids equal to these are dropped (tagged form); no filtering when absent.
  std::optional<int32_t> silenceId;
  std::optional<int32_t> shortPauseId;
  // Model ids must lie in 0..modelCount-1; unchecked when absent.
  std::optional<int32_t> modelCount;
};

struct PhraseParseResult {
  int32_t count = 0;  // phrases loaded; 0 on failure
  PhraseForm form = PhraseForm::kLine;
  bool lexiconLoaded = false;
  bool complete = false;  // read to its end without a failure (count may still be 0)
  std::string reason;     // one-line explanation when count is 0
};

struct AcousticModelSet;

// The context in which the engine loads a unit's phrases for `models`: the models' silence
// and short-pause ids are dropped from pronunciations and every id must name one of them.
PhraseLoadContext PhraseLoadContextFor(const AcousticModelSet& models, const DescrambleKey& key);

// Replaces `phrases` and `lexicon` with the content of a phrase file held in memory.
// On a failure the lists keep what the file's format says a failing load leaves (see
// phrase_data.cc); a malformed file empties both.
PhraseParseResult ParsePhraseData(std::span<const uint8_t> file, const PhraseLoadContext& context,
                                  PhraseList& phrases, Lexicon& lexicon);

}  // namespace pelutiko
