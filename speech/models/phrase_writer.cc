/*
 * Builds both phrase file forms from records and reads them back. The writers lay out plain bytes,
 * scramble each region as a whole and put its length in front unscrambled, which is the layout
 * ParsePhraseData expects. Reading the tagged form goes through that parser, while the line form
 * is walked here, because the engine's loader changes words and pairs records with text lines.
 */
#include "speech/models/phrase_writer.h"

#include <cstring>
#include <string_view>

#include "speech/models/byte_reader.h"

namespace pelutiko {

namespace {

bool IsTaggedWord(std::string_view word) {
  if (word.empty() || word.size() > static_cast<size_t>(kMaxPhraseWordLength)) return false;
  // The explicit length 7 keeps the zero byte in the set; without it the view would end before
  // that byte. The other six are the characters TokenReader splits at, so a stored word comes back
  // as one token.
  return word.find_first_of(std::string_view(" \t\r\n\v\f\0", 7)) == std::string_view::npos;
}

void AppendBytes(std::vector<uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string JoinPhraseLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // AppendTextLines skips empty lines on loading, so an empty element here gives no phrase.
    text += line;
    text += "\r\n";
  }
  return text;
}

// Phrase "good day" and entry "day" with ids 5 and 7 become "2 good day\nday 2 5 7\n", 21 bytes.
// The body is 8 + 21 + 1 = 30 bytes and the file 8 + 4 + 30 = 42.
Result<std::vector<uint8_t>> WriteTaggedPhraseFile(const TaggedPhraseFile& file, const DescrambleKey& key) {
  std::string text;
  for (const auto& words : file.phrases) {
    text += std::to_string(words.size());
    for (const std::string& word : words) {
      if (!IsTaggedWord(word)) return Fail("word \"" + word + "\" cannot be stored");
      text += ' ';
      text += word;
    }
    text += '\n';
  }
  for (const LexiconEntry& entry : file.lexicon) {
    if (!IsTaggedWord(entry.word)) return Fail("word \"" + entry.word + "\" cannot be stored");
    text += entry.word;
    text += ' ';
    text += std::to_string(entry.modelIds.size());
    for (int32_t id : entry.modelIds) {
      text += ' ';
      text += std::to_string(id);
    }
    text += '\n';
  }
  std::vector<uint8_t> body;
  AppendInt32(body, static_cast<int32_t>(file.phrases.size()));
  AppendInt32(body, static_cast<int32_t>(file.lexicon.size()));
  AppendBytes(body, text);
  // The loader looks for this zero after descrambling and refuses a body without one, so it is
  // added before the scrambling and counted in the body length.
  body.push_back(0);
  ScrambleBytes(body, key);

  std::vector<uint8_t> out(kTaggedPhraseTag, kTaggedPhraseTag + 8);
  AppendInt32(out, static_cast<int32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Result<std::vector<uint8_t>> WriteLinePhraseFile(const LinePhraseFile& file, const DescrambleKey& key) {
  std::vector<uint8_t> text(file.text.begin(), file.text.end());
  // The text and the block are scrambled in separate calls because the loader restarts the key for
  // each.
  ScrambleBytes(text, key);

  std::vector<uint8_t> block;
  for (const LinePhraseRecord& record : file.records) {
    if (record.wordValues.size() != record.words.size()) {
      return Fail("a phrase record has a different number of words and values");
    }
    AppendInt32(block, static_cast<int32_t>(record.words.size()));
    for (size_t w = 0; w < record.words.size(); ++w) {
      const std::string& word = record.words[w];
      if (word.size() > static_cast<size_t>(kMaxPhraseWordLength)) {
        return Fail("word \"" + word.substr(0, 20) + "...\" is longer than 99 bytes");
      }
      // A record with the word "go", one value and one id takes 4 + (4 + 2 + 4) + 4 + 4 = 22
      // bytes.
      AppendInt32(block, static_cast<int32_t>(word.size()));
      AppendBytes(block, word);
      AppendInt32(block, record.wordValues[w]);
    }
    AppendInt32(block, static_cast<int32_t>(record.modelIds.size()));
    for (int32_t id : record.modelIds) AppendInt32(block, id);
  }
  if (file.endMarker) AppendInt32(block, -1);
  ScrambleBytes(block, key);

  std::vector<uint8_t> out;
  AppendInt32(out, static_cast<int32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  AppendInt32(out, static_cast<int32_t>(block.size()));
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

Result<TaggedPhraseFile> ReadTaggedPhraseFile(std::span<const uint8_t> bytes, const DescrambleKey& key) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kTaggedPhraseTag, 8) != 0) {
    return Fail("file does not begin with QORSFORM");
  }
  // Silence id, short-pause id and model count stay absent, which turns off both the dropping and
  // the range check of ids.
  PhraseLoadContext context;
  context.key = key;
  PhraseList phrases;
  TaggedPhraseFile file;
  const PhraseParseResult result = ParsePhraseData(bytes, context, phrases, file.lexicon);
  // Testing `complete` and not `count` lets a file with a lexicon but no phrases be read.
  if (!result.complete) return Fail(result.reason);
  for (PhraseEntry& entry : phrases) file.phrases.push_back(std::move(entry.words));
  return file;
}

Result<LinePhraseFile> ReadLinePhraseFile(std::span<const uint8_t> bytes, const DescrambleKey& key) {
  ByteReader reader(bytes);
  int32_t textLength = 0;
  std::span<const uint8_t> scrambled;
  if (!reader.ReadInt32(textLength) || textLength < 0 ||
      !reader.Take(static_cast<size_t>(textLength), scrambled)) {
    return Fail("bad text length");
  }
  std::vector<uint8_t> text(scrambled.begin(), scrambled.end());
  DescrambleBytes(text, key);
  LinePhraseFile file;
  file.text.assign(text.begin(), text.end());

  int32_t blockLength = 0;
  if (!reader.ReadInt32(blockLength) || blockLength < 0 ||
      !reader.Take(static_cast<size_t>(blockLength), scrambled)) {
    return Fail("bad block length");
  }
  std::vector<uint8_t> blockBytes(scrambled.begin(), scrambled.end());
  DescrambleBytes(blockBytes, key);
  ByteReader block(blockBytes);
  while (!block.AtEnd()) {
    int32_t wordCount = 0;
    if (!block.ReadInt32(wordCount)) return Fail("block ends inside a record");
    if (wordCount == -1) {
      file.endMarker = true;
      break;
    }
    // No upper limit is needed: each word takes at least 8 bytes for its length and value, so too
    // large a count runs out of block and fails in the loop.
    if (wordCount < 0) return Fail("negative word count");
    LinePhraseRecord record;
    for (int32_t w = 0; w < wordCount; ++w) {
      int32_t length = 0;
      std::span<const uint8_t> word;
      int32_t value = 0;
      if (!block.ReadInt32(length) || length < 0 || !block.Take(static_cast<size_t>(length), word) ||
          !block.ReadInt32(value)) {
        return Fail("block ends inside a word");
      }
      record.words.emplace_back(word.begin(), word.end());
      record.wordValues.push_back(value);
    }
    int32_t idCount = 0;
    // Holds comes before the resize, so the count cannot ask for more memory than the block backs,
    // and the reads below cannot fail. With 10 bytes left, 2 ids fit and a count of 3 is refused.
    if (!block.ReadInt32(idCount) || idCount < 0 || !block.Holds(static_cast<uint64_t>(idCount), 4)) {
      return Fail("bad model id count");
    }
    record.modelIds.resize(static_cast<size_t>(idCount));
    for (int32_t& id : record.modelIds) block.ReadInt32(id);
    file.records.push_back(std::move(record));
  }
  return file;
}

}  // namespace pelutiko
