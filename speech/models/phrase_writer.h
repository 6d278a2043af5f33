#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

#include "speech/models/phrase_data.h"

namespace pelutiko {

// Phrase files as stored, for course authors' tools and test fixtures. Both forms are
// scrambled with the key of the course's seed (DeriveDescrambleKey).

// Tagged ("QORSFORM") form: each phrase's words, and the lexicon with every id as stored.
// The writer puts one record per line: "n w1 .. wn" and "word k id1 .. idk".
struct TaggedPhraseFile {
  std::vector<std::vector<std::string>> phrases;
  Lexicon lexicon;
};

// One record of the line form's binary block. Words are kept as stored (underscores too).
struct LinePhraseRecord {
  std::vector<std::string> words;
  std::vector<int32_t> wordValues;  // one per word
  std::vector<int32_t> modelIds;
};

struct LinePhraseFile {
  std::string text;  // the descrambled text region: lines ended by CR LF
  std::vector<LinePhraseRecord> records;
  bool endMarker = false;  // the block ends with -1 after the records
};

// `lines` each followed by CR LF.
std::string JoinPhraseLines(const std::vector<std::string>& lines);

// A failure when the record cannot be stored so that it reads back the same:
// a tagged word that is empty, holds white space or a zero byte, or is longer than 99
// bytes; a line-form word longer than 99 bytes or a record whose value count differs from
// its word count.
Result<std::vector<uint8_t>> WriteTaggedPhraseFile(const TaggedPhraseFile& file, const DescrambleKey& key);
Result<std::vector<uint8_t>> WriteLinePhraseFile(const LinePhraseFile& file, const DescrambleKey& key);

// Records of a file's bytes (ids unchecked, nothing dropped).
Result<TaggedPhraseFile> ReadTaggedPhraseFile(std::span<const uint8_t> bytes, const DescrambleKey& key);
Result<LinePhraseFile> ReadLinePhraseFile(std::span<const uint8_t> bytes, const DescrambleKey& key);

}  // namespace pelutiko
