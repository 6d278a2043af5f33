/*
 * Turns a scrambled phrase file into phrases and, for the tagged form, a lexicon. The first eight
 * bytes choose the form; the loader for that form copies each scrambled region, descrambles the
 * copy and parses it through a bounds-checked cursor. The tagged form is counted text tokens,
 * while the line form is display lines followed by a binary block whose records fill those lines
 * in order. Loaders append straight to the caller's lists, so these must start empty, and the
 * outcome passed back up decides whether partial content stays or is cleared.
 */
#include "speech/models/phrase_data.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "speech/models/acoustic_model.h"
#include "speech/models/byte_reader.h"

namespace pelutiko {

namespace {

// Why a load stopped. A malformed file empties both lists; the other failures leave what
// the line form's failure rows leave.
enum class Outcome { kLoaded, kFailed, kMalformed };

struct LoadStatus {
  Outcome outcome = Outcome::kLoaded;
  std::string reason;
};

LoadStatus Loaded() { return {}; }
LoadStatus Failed(std::string reason) { return {Outcome::kFailed, std::move(reason)}; }
LoadStatus Malformed(std::string reason) { return {Outcome::kMalformed, std::move(reason)}; }

// Without a model count any id passes, negative ones too. IdOutOfRange dereferences the count, so
// it may be called only after this has returned false, which proves that the count is present.
bool IdInRange(const PhraseLoadContext& context, int32_t id) {
  return !context.modelCount || (id >= 0 && id < *context.modelCount);
}

std::string IdOutOfRange(int32_t id, const PhraseLoadContext& context) {
  return "model id " + std::to_string(id) + " is outside the " + std::to_string(*context.modelCount) +
         " models";
}

// White-space separated tokens of the tagged phrase text.
class TokenReader {
 public:
  // Tokens are views into `text`, so its buffer must outlive the reader and the tokens taken from
  // it.
  explicit TokenReader(std::string_view text) : text_(text) {}

  // A returned token has at least one byte, which ReadInteger relies on when it looks at the first
  // character. At the end of the text `token` is left unchanged.
  bool Next(std::string_view& token) {
    while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
    if (position_ == text_.size()) return false;
    const size_t start = position_;
    while (position_ < text_.size() && !IsSpace(text_[position_])) ++position_;
    token = text_.substr(start, position_ - start);
    return true;
  }

 private:
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  }

  std::string_view text_;
  size_t position_ = 0;
};

LoadStatus ReadWord(TokenReader& tokens, std::string& word) {
  std::string_view token;
  if (!tokens.Next(token)) return Malformed("phrase text ends before all counted words");
  if (token.size() > static_cast<size_t>(kMaxPhraseWordLength)) {
    return Malformed("word longer than " + std::to_string(kMaxPhraseWordLength) + " bytes");
  }
  word.assign(token);
  return Loaded();
}

LoadStatus NotANumber(std::string_view token) {
  std::string reason = "token \"";
  // Only the first 20 bytes are quoted, so that a long run of garbage still gives a short reason.
  reason.append(token.substr(0, 20));
  reason.append("\" is not a 32-bit number");
  return Malformed(std::move(reason));
}

// A decimal number with an optional sign that fills the whole token and fits 32 bits.
LoadStatus ReadInteger(TokenReader& tokens, int32_t& value) {
  std::string_view token;
  if (!tokens.Next(token)) return Malformed("phrase text ends before all counted numbers");
  std::string_view digits = token;
  // from_chars takes a minus sign but no plus, so the plus is removed by hand. The check after it
  // refuses a lone "+" and "+-5", which from_chars would otherwise read as -5.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return NotANumber(token);
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: "2147483648" sets the range error, while "12x" converts without an
  // error but stops before the x.
  if (error != std::errc() || end != digits.data() + digits.size()) return NotANumber(token);
  return Loaded();
}

// The counts alone give the text its structure; line breaks are just white space. With one phrase,
// one lexicon entry and silence id 7, "2 good day day 3 5 7 9" gives the words "good" and "day",
// the text "good day " with its trailing space, and the pronunciation 5, 9 for "day". An entry is
// appended once it has been read completely.
LoadStatus ParseTaggedText(std::string_view text, int32_t phraseCount, int32_t lexiconCount,
                           const PhraseLoadContext& context, PhraseList& phrases, Lexicon& lexicon) {
  TokenReader tokens(text);
  for (int32_t p = 0; p < phraseCount; ++p) {
    PhraseEntry entry;
    if (LoadStatus s = ReadInteger(tokens, entry.wordCount); s.outcome != Outcome::kLoaded) return s;
    if (entry.wordCount < 0) return Malformed("phrase " + std::to_string(p) + " has a negative word count");
    for (int32_t w = 0; w < entry.wordCount; ++w) {
      std::string word;
      if (LoadStatus s = ReadWord(tokens, word); s.outcome != Outcome::kLoaded) return s;
      entry.text += word;
      entry.text += ' ';
      entry.words.push_back(std::move(word));
    }
    phrases.push_back(std::move(entry));
  }
  for (int32_t l = 0; l < lexiconCount; ++l) {
    LexiconEntry entry;
    if (LoadStatus s = ReadWord(tokens, entry.word); s.outcome != Outcome::kLoaded) return s;
    int32_t idCount = 0;
    if (LoadStatus s = ReadInteger(tokens, idCount); s.outcome != Outcome::kLoaded) return s;
    if (idCount < 0) return Malformed("lexicon entry " + std::to_string(l) + " has a negative id count");
    for (int32_t i = 0; i < idCount; ++i) {
      int32_t id = 0;
      if (LoadStatus s = ReadInteger(tokens, id); s.outcome != Outcome::kLoaded) return s;
      // The range is checked before the filter below, so an id outside the models fails the load
      // even when it equals the silence or short-pause id.
      if (!IdInRange(context, id)) return Malformed(IdOutOfRange(id, context));
      // Silence and short pause are placed by the network builder, not by pronunciations.
      if ((context.silenceId && id == *context.silenceId) ||
          (context.shortPauseId && id == *context.shortPauseId)) {
        continue;
      }
      entry.modelIds.push_back(id);
    }
    lexicon.push_back(std::move(entry));
  }
  return Loaded();
}

LoadStatus LoadTagged(std::span<const uint8_t> file, const PhraseLoadContext& context, PhraseList& phrases,
                      Lexicon& lexicon) {
  ByteReader reader(file);
  // The result can be ignored because IsTagged has already seen these 8 bytes.
  reader.Skip(8);
  int32_t bodyLength = 0;
  if (!reader.ReadInt32(bodyLength)) return Malformed("file too short for the body length");
  if (bodyLength < 0) return Malformed("negative body length");
  std::span<const uint8_t> scrambled;
  if (!reader.Take(static_cast<size_t>(bodyLength), scrambled)) {
    return Malformed("body length " + std::to_string(bodyLength) + " runs past the end of the file");
  }
  // The file span is read-only and descrambling works in place, hence the copy. Counts and text
  // form one key run: the first text byte is body byte 8 and uses key byte 8 % 6 = 2.
  std::vector<uint8_t> body(scrambled.begin(), scrambled.end());
  DescrambleBytes(body, context.key);

  ByteReader bodyReader(body);
  int32_t phraseCount = 0;
  int32_t lexiconCount = 0;
  if (!bodyReader.ReadInt32(phraseCount) || !bodyReader.ReadInt32(lexiconCount)) {
    return Malformed("body too short for the phrase and lexicon counts");
  }
  // The two counts were read, so the body has at least 8 bytes and this iterator is valid. Bytes
  // after the first zero are ignored.
  const auto textBegin = body.begin() + 8;
  const auto textEnd = std::find(textBegin, body.end(), uint8_t{0});
  if (textEnd == body.end()) return Malformed("phrase text has no terminating zero byte inside the body");
  const std::string_view text(reinterpret_cast<const char*>(body.data()) + 8,
                              static_cast<size_t>(textEnd - textBegin));
  return ParseTaggedText(text, phraseCount, lexiconCount, context, phrases, lexicon);
}

// Non-empty lines of the line form's text, split at CR LF pairs. The working copy of the
// text is zero-terminated, so a zero byte ends the text.
void AppendTextLines(std::string_view text, PhraseList& phrases) {
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  size_t start = 0;
  // Blank lines give no entry, so block record j belongs to the j-th non-empty line. "A\r\n\r\nB"
  // gives A from 0 to 1, skips the empty line at 3 and takes B at 5; the start then moves to 8,
  // past the size of 6, and ends the loop. A lone CR or LF stays in the text.
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      PhraseEntry entry;
      entry.text.assign(text.substr(start, end - start));
      phrases.push_back(std::move(entry));
    }
    start = end + 2;
  }
}

LoadStatus ReadBlockWord(ByteReader& block, std::string& word) {
  int32_t length = 0;
  if (!block.ReadInt32(length)) return Malformed("block ends inside a phrase record");
  if (length < 0) return Malformed("negative word length");
  if (length > kMaxPhraseWordLength) {
    return Malformed("word longer than " + std::to_string(kMaxPhraseWordLength) + " bytes");
  }
  std::span<const uint8_t> bytes;
  if (!block.Take(static_cast<size_t>(length), bytes))
    return Malformed("word runs past the end of the block");
  word.clear();
  // Take has already moved past the full stored length, so stopping at a zero byte does not shift
  // the next field. The five bytes "a_b", zero, "c" give "ab". The length limit applies to the
  // stored bytes, underscores included.
  for (uint8_t byte : bytes) {
    if (byte == 0) break;
    if (byte != '_') word.push_back(static_cast<char>(byte));
  }
  return Loaded();
}

// Fills the entries made by AppendTextLines in place. Lines without a record keep their text and a
// word count of 0. `blockLength` is the size of `blockBytes` and serves as a rough upper bound for
// the counts.
LoadStatus LoadLineBlock(std::span<const uint8_t> blockBytes, int32_t blockLength,
                         const PhraseLoadContext& context, PhraseList& phrases) {
  ByteReader block(blockBytes);
  // A file with more records than phrase lines stops at the last line.
  for (size_t j = 0; !block.AtEnd() && j < phrases.size(); ++j) {
    PhraseEntry& entry = phrases[j];
    int32_t wordCount = 0;
    if (!block.ReadInt32(wordCount)) return Malformed("block ends inside a phrase record");
    // The end marker has to be tested before the range check, which would report -1 as a failure.
    if (wordCount == -1) break;
    if (wordCount < 0 || wordCount > blockLength) {
      // This is a failure and not a malformed file, so the display lines and the records filled so
      // far stay in the list.
      return Failed("phrase " + std::to_string(j) + " has a word count of " + std::to_string(wordCount));
    }
    entry.wordCount = wordCount;
    for (int32_t w = 0; w < wordCount; ++w) {
      std::string word;
      if (LoadStatus s = ReadBlockWord(block, word); s.outcome != Outcome::kLoaded) return s;
      entry.words.push_back(std::move(word));
      int32_t value = 0;
      if (!block.ReadInt32(value)) return Malformed("block ends inside a phrase record");
      entry.wordValues.push_back(value);
    }
    int32_t idCount = 0;
    if (!block.ReadInt32(idCount)) return Malformed("block ends inside a phrase record");
    if (idCount < 0 || idCount > blockLength) {
      return Failed("phrase " + std::to_string(j) + " has a model id count of " + std::to_string(idCount));
    }
    // The bound above compares ids with bytes: in a block of 100 bytes a count of 90 passes it,
    // yet needs 360. This exact check limits the reserve and means that ReadInt32 in the loop
    // cannot fail, so its result is not tested.
    if (!block.Holds(static_cast<uint64_t>(idCount), 4))
      return Malformed("model ids run past the end of the block");
    entry.modelIds.reserve(static_cast<size_t>(idCount));
    for (int32_t i = 0; i < idCount; ++i) {
      int32_t id = 0;
      block.ReadInt32(id);
      if (!IdInRange(context, id)) return Malformed(IdOutOfRange(id, context));
      entry.modelIds.push_back(id);
    }
  }
  return Loaded();
}

// Text and block are descrambled separately, each starting again at key byte 0. The lines are
// appended before the block is looked at, so a negative block length leaves them in place, while a
// truncated block is malformed and loses them.
LoadStatus LoadLine(std::span<const uint8_t> file, const PhraseLoadContext& context, PhraseList& phrases) {
  ByteReader reader(file);
  int32_t textLength = 0;
  if (!reader.ReadInt32(textLength)) return Malformed("file too short for the text length");
  if (textLength < 0) return Failed("negative text length");
  std::span<const uint8_t> scrambledText;
  if (!reader.Take(static_cast<size_t>(textLength), scrambledText)) {
    return Malformed("text length " + std::to_string(textLength) + " runs past the end of the file");
  }
  std::vector<uint8_t> text(scrambledText.begin(), scrambledText.end());
  DescrambleBytes(text, context.key);
  AppendTextLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), phrases);

  int32_t blockLength = 0;
  if (!reader.ReadInt32(blockLength)) return Malformed("file too short for the block length");
  if (blockLength < 0) return Failed("negative block length");
  std::span<const uint8_t> scrambledBlock;
  if (!reader.Take(static_cast<size_t>(blockLength), scrambledBlock)) {
    return Malformed("block length " + std::to_string(blockLength) + " runs past the end of the file");
  }
  std::vector<uint8_t> block(scrambledBlock.begin(), scrambledBlock.end());
  DescrambleBytes(block, context.key);
  return LoadLineBlock(block, blockLength, context, phrases);
}

bool IsTagged(std::span<const uint8_t> file) {
  // The size test comes first so that memcmp stays inside the file; anything shorter than 8 bytes
  // is treated as the line form.
  return file.size() >= 8 && std::memcmp(file.data(), kTaggedPhraseTag, 8) == 0;
}

}  // namespace

// After a plain failure `phrases` may still hold entries although `count` is 0, so `complete`
// tells whether the load succeeded, not the size of the list. A tagged file without phrases is
// complete, has its lexicon marked as loaded and still carries a reason.
PhraseParseResult ParsePhraseData(std::span<const uint8_t> file, const PhraseLoadContext& context,
                                  PhraseList& phrases, Lexicon& lexicon) {
  phrases.clear();
  lexicon.clear();
  PhraseParseResult result;
  result.form = IsTagged(file) ? PhraseForm::kTagged : PhraseForm::kLine;
  const LoadStatus status = result.form == PhraseForm::kTagged ? LoadTagged(file, context, phrases, lexicon)
                                                               : LoadLine(file, context, phrases);
  if (status.outcome == Outcome::kMalformed) {
    phrases.clear();
    lexicon.clear();
  }
  if (status.outcome != Outcome::kLoaded) {
    result.reason = status.reason;
    return result;
  }
  result.complete = true;
  result.lexiconLoaded = result.form == PhraseForm::kTagged;
  result.count = static_cast<int32_t>(phrases.size());
  if (result.count == 0) result.reason = "file holds no phrases";
  return result;
}

PhraseLoadContext PhraseLoadContextFor(const AcousticModelSet& models, const DescrambleKey& key) {
  PhraseLoadContext context;
  context.key = key;
  context.silenceId = models.silenceId;
  context.shortPauseId = models.shortPauseId;
  // With no models the count is present and 0, so every id is refused, unlike an absent count,
  // which turns the check off.
  context.modelCount = static_cast<int32_t>(models.models.size());
  return context;
}

}  // namespace pelutiko
