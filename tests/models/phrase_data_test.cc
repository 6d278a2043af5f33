/*
 * Checks how scrambled phrase files are read, in the tagged and the line form, and how they are
 * written. Tagged, Block and Line assemble file bytes by hand, with the key that Context passes
 * on, so a test can describe damaged input. ParsePhraseData then fills a phrase list and a
 * lexicon, and its result tells a full load from a failure; the tests also look at what a failure
 * leaves in the lists. The writer tests at the end run fixture records through write, read and
 * write again.
 */
#include "speech/models/phrase_data.h"

#include <functional>

#include <gtest/gtest.h>

#include "speech/models/byte_reader.h"
#include "speech/models/phrase_writer.h"
#include "tests/models/model_fixtures.h"

namespace pelutiko {

namespace {

// Shared by the file builders and Context: with different keys the hand-made files would
// descramble to noise, and failure tests could pass for the wrong reason.
const DescrambleKey kKey = DeriveDescrambleKey(-304817);

// The tag and the body length stay plain and the rest is scrambled. The body is two counts, the
// text and a zero byte, so "1 a" gives 4 + 4 + 3 + 1 = 12 bytes; passing false for terminated
// drops the zero byte.
std::vector<uint8_t> Tagged(int32_t phraseCount, int32_t lexiconCount, const std::string& text,
                            bool terminated = true) {
  std::vector<uint8_t> body;
  AppendInt32(body, phraseCount);
  AppendInt32(body, lexiconCount);
  body.insert(body.end(), text.begin(), text.end());
  if (terminated) body.push_back(0);
  ScrambleBytes(body, kKey);
  std::vector<uint8_t> file = {'Q', 'O', 'R', 'S', 'F', 'O', 'R', 'M'};
  AppendInt32(file, static_cast<int32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The line form's binary block, built field by field.
struct Block {
  std::vector<uint8_t> bytes;
  Block& Int(int32_t value) {
    AppendInt32(bytes, value);
    return *this;
  }
  // A word is stored as length, bytes and value, without a terminator. Returning the block lets a
  // chain of calls read in file order: word count, words, id count, ids.
  Block& Word(const std::string& word, int32_t value) {
    Int(static_cast<int32_t>(word.size()));
    bytes.insert(bytes.end(), word.begin(), word.end());
    return Int(value);
  }
};

// Text and block are scrambled apart, so the key starts again at its first byte for the block.
// Both lengths stay plain and give the true sizes.
std::vector<uint8_t> Line(const std::string& text, const Block& block) {
  std::vector<uint8_t> scrambledText(text.begin(), text.end());
  ScrambleBytes(scrambledText, kKey);
  std::vector<uint8_t> scrambledBlock = block.bytes;
  ScrambleBytes(scrambledBlock, kKey);
  std::vector<uint8_t> file;
  AppendInt32(file, static_cast<int32_t>(scrambledText.size()));
  file.insert(file.end(), scrambledText.begin(), scrambledText.end());
  AppendInt32(file, static_cast<int32_t>(scrambledBlock.size()));
  file.insert(file.end(), scrambledBlock.begin(), scrambledBlock.end());
  return file;
}

// With these defaults ids 0 to 19 are valid, 0 is silence and 7 is the short pause; the tests
// below choose their ids around those values.
PhraseLoadContext Context(int32_t silence = 0, int32_t shortPause = 7, int32_t modelCount = 20) {
  PhraseLoadContext context;
  context.key = kKey;
  context.silenceId = silence;
  context.shortPauseId = shortPause;
  context.modelCount = modelCount;
  return context;
}

using Strings = std::vector<std::string>;
using Ids = std::vector<int32_t>;

TEST(DescrambleKeyTest, KeyBytesFollowTheSeedsDecimalDigits) {
  // Expected bytes computed independently: signed remainder of seed / 10^k by 128, low 8 bits.
  struct Case {
    int32_t seed;
    DescrambleKey key;
  };
  // For 123456 the digits fall away one by one: 123456 mod 128 = 64, 12345 mod 128 = 57, 1234 mod
  // 128 = 82, then 123, 12 and 1. A negative seed keeps its sign in the remainder, so -7 becomes
  // 256 - 7 = 249.
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},
      {7, {7, 0, 0, 0, 0, 0}},
      {-7, {249, 0, 0, 0, 0, 0}},
      {123456, {64, 57, 82, 123, 12, 1}},
      {-123456, {192, 199, 174, 133, 244, 255}},
      {99999, {31, 15, 103, 99, 9, 0}},
      {100000, {32, 16, 104, 100, 10, 1}},
      {-100000, {224, 240, 152, 156, 246, 255}},
      {2147483647, {127, 76, 20, 27, 92, 98}},
      {-2147483647 - 1, {0, 180, 236, 229, 164, 158}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    EXPECT_EQ(DeriveDescrambleKey(c.seed), c.key);
  }
  // Byte 5 depends only on the seed divided by 100000.
  EXPECT_EQ(DeriveDescrambleKey(512345)[5], DeriveDescrambleKey(599999)[5]);
}

TEST(DescrambleKeyTest, ScramblingAddsTheRepeatingKeyModulo256) {
  const DescrambleKey key = {1, 2, 3, 200, 0, 255};
  std::vector<uint8_t> bytes = {0, 0, 0, 100, 9, 1, 255, 10};
  ScrambleBytes(bytes, key);
  // Sums wrap at 256: 100 + 200 gives 44 and 1 + 255 gives 0. The six-byte key starts again at
  // index 6, where 255 + 1 gives 0, and index 7 adds 2 to 10.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 44, 9, 0, 0, 12}));
  DescrambleBytes(bytes, key);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 100, 9, 1, 255, 10}));
}

TEST(PhraseDataTest, TaggedFormBuildsPhrasesAndLexicon) {
  PhraseList phrases;
  Lexicon lexicon;
  // Tokens may be split by spaces, tabs, CR, LF or a form feed, and numbers may carry a sign: +4
  // reads as 4 and -0 as 0, which is silence and so dropped. The word "am" has two lexicon
  // entries, and both are kept in file order.
  const auto result = ParsePhraseData(
      Tagged(2, 3, "2 I am\r\n1\thello\nam 3 5 0 7\n  hello 2 +4 -0\f am 1 7 "), Context(), phrases, lexicon);
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(result.form, PhraseForm::kTagged);
  EXPECT_TRUE(result.lexiconLoaded);
  ASSERT_EQ(phrases.size(), 2u);
  // The tagged form stores words, not a sentence, so the text is rebuilt with a space after each
  // word, the last one included.
  EXPECT_EQ(phrases[0].text, "I am ");
  EXPECT_EQ(phrases[0].wordCount, 2);
  EXPECT_EQ(phrases[0].words, (Strings{"I", "am"}));
  EXPECT_EQ(phrases[1].text, "hello ");
  EXPECT_EQ(phrases[1].wordCount, 1);
  for (const PhraseEntry& entry : phrases) {
    EXPECT_TRUE(entry.modelIds.empty());
    EXPECT_TRUE(entry.wordValues.empty());
    EXPECT_EQ(entry.score, -1.0f);
  }
  // Silence (0) and short pause (7) are dropped from pronunciations, even when nothing is left.
  ASSERT_EQ(lexicon.size(), 3u);
  EXPECT_EQ(lexicon[0].word, "am");
  EXPECT_EQ(lexicon[0].modelIds, (Ids{5}));
  EXPECT_EQ(lexicon[1].word, "hello");
  EXPECT_EQ(lexicon[1].modelIds, (Ids{4}));
  EXPECT_EQ(lexicon[2].modelIds, (Ids{}));
}

TEST(PhraseDataTest, TaggedCountsOfZeroOrLessReadNothing) {
  PhraseList phrases;
  Lexicon lexicon;
  auto result = ParsePhraseData(Tagged(1, -4, "1 yes"), Context(), phrases, lexicon);
  EXPECT_EQ(result.count, 1);
  EXPECT_TRUE(lexicon.empty());
  // No phrases: nothing to practise, reported as 0.
  result = ParsePhraseData(Tagged(-1, 1, "yes 1 3"), Context(), phrases, lexicon);
  EXPECT_EQ(result.count, 0);
  // A count of 0 alone is ambiguous, as failures return it too; complete tells them apart.
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(lexicon.size(), 1u);
}

TEST(PhraseDataTest, WithoutModelIdsNothingIsFilteredOrChecked) {
  // This context sets nothing but the key. With Context() the ids 0 and 7 would be dropped and 900
  // refused, being outside 20 models.
  PhraseLoadContext context;
  context.key = kKey;
  PhraseList phrases;
  Lexicon lexicon;
  const auto result = ParsePhraseData(Tagged(1, 1, "1 a a 3 0 7 900"), context, phrases, lexicon);
  EXPECT_EQ(result.count, 1);
  EXPECT_EQ(lexicon[0].modelIds, (Ids{0, 7, 900}));
}

TEST(PhraseDataTest, LineFormTakesWordsAndIdsFromTheBlock) {
  Block block;
  block.Int(2).Word("ice_cream", 11).Word("_yes_", 12).Int(3).Int(4).Int(7).Int(5);
  block.Int(1).Word("bye\0junk", 13).Int(0);
  PhraseList phrases;
  Lexicon lexicon;
  const auto result =
      ParsePhraseData(Line("Ice cream, yes!\r\n\r\nBye.", block), Context(), phrases, lexicon);
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(result.form, PhraseForm::kLine);
  EXPECT_FALSE(result.lexiconLoaded);
  ASSERT_EQ(phrases.size(), 2u);
  // The empty middle line creates no entry and takes no phrase number.
  EXPECT_EQ(phrases[0].text, "Ice cream, yes!");
  // Words come from the block, not from splitting the text: the sentence has three words, the
  // block two. Underscores are removed, so "ice_cream" becomes "icecream".
  EXPECT_EQ(phrases[0].wordCount, 2);
  EXPECT_EQ(phrases[0].words, (Strings{"icecream", "yes"}));
  EXPECT_EQ(phrases[0].wordValues, (Ids{11, 12}));
  // The short pause 7 stays here, whereas a lexicon entry loses it.
  EXPECT_EQ(phrases[0].modelIds, (Ids{4, 7, 5}));
  EXPECT_EQ(phrases[1].text, "Bye.");
  EXPECT_EQ(phrases[1].words, (Strings{"bye"}));
  EXPECT_EQ(phrases[1].wordValues, (Ids{13}));
  EXPECT_TRUE(phrases[1].modelIds.empty());
  EXPECT_EQ(phrases[1].score, -1.0f);
  EXPECT_TRUE(lexicon.empty());
}

TEST(PhraseDataTest, LineFormTextLines) {
  struct Case {
    const char* what;
    std::string text;
    Strings lines;
  };
  // Lines end at the CR LF pair, and empty ones give no entry. The last row passes its length of 9
  // because a string made from the literal alone would stop at the zero byte.
  const Case cases[] = {
      {"three CR LF lines, middle empty", std::string("one\r\n\r\nthree\r\n"), {"one", "three"}},
      {"last line without CR LF", "a\r\nb", {"a", "b"}},
      {"only empty lines", "\r\n\r\n", {}},
      {"lone CR and LF stay in the line", "a\rb\nc\r\nd", {"a\rb\nc", "d"}},
      {"a zero byte ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhraseList phrases;
    Lexicon lexicon;
    const auto result = ParsePhraseData(Line(c.text, Block{}), Context(), phrases, lexicon);
    EXPECT_EQ(result.count, static_cast<int32_t>(c.lines.size()));
    Strings texts;
    for (const PhraseEntry& entry : phrases) texts.push_back(entry.text);
    EXPECT_EQ(texts, c.lines);
  }
}

TEST(PhraseDataTest, LineFormBlockEndings) {
  struct Case {
    const char* what;
    Block block;
    std::vector<int32_t> wordCounts;
  };
  // Records go to the lines in order. A -1 where a word count is due ends the block, and what
  // follows it is ignored; a block that stops exactly between records is fine too. Lines without a
  // record keep zero words, and a fourth record for three lines is left over.
  const Case cases[] = {
      {"-1 right at the start", Block().Int(-1).Int(1).Word("x", 1).Int(0), {0, 0, 0}},
      {"-1 after one record", Block().Int(1).Word("x", 1).Int(0).Int(-1).Int(9), {1, 0, 0}},
      {"block ends after one record", Block().Int(1).Word("x", 1).Int(1).Int(3), {1, 0, 0}},
      {"more records than lines",
       Block()
           .Int(1)
           .Word("a", 1)
           .Int(0)
           .Int(2)
           .Word("b", 1)
           .Word("c", 2)
           .Int(0)
           .Int(1)
           .Word("d", 1)
           .Int(0)
           .Int(1)
           .Word("e", 1)
           .Int(0),
       {1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhraseList phrases;
    Lexicon lexicon;
    const auto result = ParsePhraseData(Line("a\r\nb\r\nc\r\n", c.block), Context(), phrases, lexicon);
    EXPECT_EQ(result.count, 3);
    ASSERT_EQ(phrases.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(phrases[i].wordCount, c.wordCounts[i]);
      EXPECT_EQ(phrases[i].words.size(), static_cast<size_t>(c.wordCounts[i]));
    }
  }
}

// Guards against writing a record into an entry that does not exist: the block is walked
// only while there are phrase lines left, so records without any line are ignored.
TEST(PhraseDataTest, BlockRecordsWithoutLinesAreIgnored) {
  PhraseList phrases;
  Lexicon lexicon;
  const auto result =
      ParsePhraseData(Line("\r\n", Block().Int(1).Word("x", 1).Int(1).Int(2)), Context(), phrases, lexicon);
  EXPECT_EQ(result.count, 0);
  EXPECT_TRUE(phrases.empty());
}

// Failures the file format defines, each with what it leaves in the lists.
TEST(PhraseDataTest, LineFormFailureRows) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<Strings> wordsLeft;  // words of each entry left behind
  };
  std::vector<uint8_t> negativeText = Line("a\r\n", Block().Int(-1));

  for (int i = 0; i < 4; ++i) negativeText[i] = 0xff;  // T = -1
  // Line() writes true sizes, so this file is put together by hand: three scrambled text bytes,
  // then a block length of -5 and no block.
  std::vector<uint8_t> negativeBlock;
  AppendInt32(negativeBlock, 3);
  {
    std::vector<uint8_t> text = {'a', '\r', '\n'};
    ScrambleBytes(text, kKey);
    negativeBlock.insert(negativeBlock.end(), text.begin(), text.end());
    AppendInt32(negativeBlock, -5);
  }
  // Entries are made from the text before the block is walked, so a bad text length leaves none
  // and a bad block length leaves one without words. Words are stored before the id count is read,
  // so "x" and "y" survive a count of -3. A count far above the block's size fails here; a small
  // count that runs out of bytes belongs to the malformed files below, where the lists are
  // emptied.
  const Case cases[] = {
      {"negative text length", negativeText, {}},
      {"negative block length", negativeBlock, {{}}},
      {"negative word count", Line("a\r\nb\r\n", Block().Int(1).Word("x", 1).Int(0).Int(-2)), {{"x"}, {}}},
      {"word count greater than B",
       Line("a\r\nb\r\n", Block().Int(1).Word("x", 1).Int(0).Int(1000)),
       {{"x"}, {}}},
      {"negative id count",
       Line("a\r\nb\r\n", Block().Int(2).Word("x", 1).Word("y", 2).Int(-3)),
       {{"x", "y"}, {}}},
      {"id count greater than B",
       Line("a\r\nb\r\n", Block().Int(1).Word("x", 1).Int(1).Int(2).Int(1).Word("z", 1).Int(5000)),
       {{"x"}, {"z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhraseList phrases;
    Lexicon lexicon;
    const auto result = ParsePhraseData(c.file, Context(), phrases, lexicon);
    EXPECT_EQ(result.count, 0);
    EXPECT_FALSE(result.complete);
    EXPECT_FALSE(result.reason.empty());
    ASSERT_EQ(phrases.size(), c.wordsLeft.size());
    for (size_t i = 0; i < phrases.size(); ++i) {
      EXPECT_EQ(phrases[i].words, c.wordsLeft[i]);
      EXPECT_EQ(static_cast<size_t>(phrases[i].wordCount), phrases[i].words.size());
    }
  }
}

// Damaged or hostile files: refused, with both lists left empty.
TEST(PhraseDataTest, MalformedFilesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  // Bytes 8 to 11 hold the body length, right after the tag, lowest byte first. The true value is
  // 12; 1000 reaches past the end and 5 cannot cover the two counts. The unsigned cast makes the
  // shifts well defined for -1.
  auto bodyLength = [](int32_t value) {
    std::vector<uint8_t> file = Tagged(1, 0, "1 a");
    for (int i = 0; i < 4; ++i) file[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return file;
  };
  const std::string longWord(100, 'w');
  const std::string longestWord(99, 'w');
  // The block is 4 + (4 + 3 + 4) + 4 = 19 bytes long. After the cut 13 remain, while the stored
  // length still says 19.
  std::vector<uint8_t> cutBlock = Line("a\r\n", Block().Int(1).Word("abc", 1).Int(0));
  cutBlock.resize(cutBlock.size() - 6);
  // One stray byte follows a complete record. The text used with it has a second line, so a second
  // count is looked for; a block ending exactly at the record would be accepted.
  Block cutCount;
  cutCount.Int(1).Word("x", 1).Int(0);
  cutCount.bytes.push_back(1);
  // The context has 20 models, so id 20 is the smallest one out of range. Wrapped to 32 bits,
  // 4294967297 would become 1 and the phrase would load, so the parser has to notice the overflow.
  const Case cases[] = {
      {"empty file", {}},
      {"tag only", {'Q', 'O', 'R', 'S', 'F', 'O', 'R', 'M'}},
      {"tagged: body length past the end", bodyLength(1000)},
      {"tagged: negative body length", bodyLength(-1)},
      {"tagged: body shorter than its counts", bodyLength(5)},
      {"tagged: no zero byte in the body", Tagged(1, 0, "1 a", false)},
      {"tagged: text ends before the words", Tagged(2, 0, "1 a 2 b")},
      {"tagged: text ends before the lexicon", Tagged(1, 2, "1 a a 1 3")},
      {"tagged: word instead of a count", Tagged(1, 0, "one a")},
      {"tagged: count with trailing letters", Tagged(1, 0, "1x a")},
      {"tagged: count beyond 32 bits", Tagged(1, 0, "4294967297 a")},
      {"tagged: bare sign", Tagged(1, 0, "- a")},
      {"tagged: two signs", Tagged(1, 0, "+-1 a")},
      {"tagged: negative word count", Tagged(1, 0, "-1")},
      {"tagged: negative id count", Tagged(1, 1, "1 a a -2")},
      {"tagged: word of 100 bytes", Tagged(1, 0, "1 " + longWord)},
      {"tagged: lexicon word of 100 bytes", Tagged(1, 1, "1 a " + longWord + " 1 3")},
      {"tagged: id outside the models", Tagged(1, 1, "1 a a 2 3 20")},
      {"tagged: negative id", Tagged(1, 1, "1 a a 1 -1")},
      {"line: too short for T", {1, 0}},
      {"line: T past the end", {9, 0, 0, 0, 'a'}},
      {"line: no block length", {1, 0, 0, 0, 'a', 0, 0}},
      {"line: block length past the end", {0, 0, 0, 0, 50, 0, 0, 0, 1, 2}},
      {"line: block cut inside a word", cutBlock},
      {"line: block ends before the id count", Line("a\r\n", Block().Int(1).Word("x", 1))},
      {"line: block ends inside a count", Line("a\r\nb\r\n", cutCount)},
      {"line: negative word length", Line("a\r\n", Block().Int(1).Int(-1).Int(0).Int(0))},
      {"line: word length past the block", Line("a\r\n", Block().Int(1).Int(60).Int(0).Int(0))},
      {"line: word of 100 bytes", Line("a\r\n", Block().Int(1).Word(longWord, 1).Int(0))},
      {"line: id outside the models", Line("a\r\n", Block().Int(1).Word("x", 1).Int(2).Int(3).Int(20))},
      {"line: negative id", Line("a\r\n", Block().Int(0).Int(1).Int(-4))},
      {"line: ids past the block", Line("a\r\n", Block().Int(0).Int(3).Int(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists start with an entry, so the checks below prove that a refusal empties them rather
    // than leaving them alone.
    PhraseList phrases = {PhraseEntry{}};
    Lexicon lexicon = {LexiconEntry{}};
    const auto result = ParsePhraseData(c.file, Context(), phrases, lexicon);
    EXPECT_EQ(result.count, 0);
    EXPECT_FALSE(result.complete);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_TRUE(phrases.empty());
    EXPECT_TRUE(lexicon.empty());
  }
  // A word of exactly 99 bytes is fine in both forms.
  PhraseList phrases;
  Lexicon lexicon;
  EXPECT_EQ(ParsePhraseData(Tagged(1, 0, "1 " + longestWord), Context(), phrases, lexicon).count, 1);
  EXPECT_EQ(
      ParsePhraseData(Line("a", Block().Int(1).Word(longestWord, 1).Int(0)), Context(), phrases, lexicon)
          .count,
      1);
  EXPECT_EQ(phrases[0].words[0], longestWord);
}

TEST(PhraseWriterTest, WriteReadWriteGivesTheSameBytes) {
  const DescrambleKey key = DeriveDescrambleKey(271828);
  {
    TaggedPhraseFile tagged = MakeTaggedPhrases(12, 40);
    const auto first = WriteTaggedPhraseFile(tagged, key);
    ASSERT_TRUE(first.ok());
    const auto record = ReadTaggedPhraseFile(*first, key);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->phrases, tagged.phrases);
    const auto again = WriteTaggedPhraseFile(*record, key);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
  }
  {
    LinePhraseFile line = MakeLinePhrases(12, 40);
    line.text = "\r\n" + line.text + "\r\nlast line";  // empty lines and a line without CR LF
    line.endMarker = true;
    const auto first = WriteLinePhraseFile(line, key);
    ASSERT_TRUE(first.ok());
    const auto record = ReadLinePhraseFile(*first, key);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->text, line.text);
    EXPECT_EQ(record->records.size(), line.records.size());
    EXPECT_EQ(record->records[0].words, line.records[0].words);  // underscores kept
    EXPECT_TRUE(record->endMarker);
    const auto again = WriteLinePhraseFile(*record, key);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
  }
}

TEST(PhraseWriterTest, WrittenFilesLoadWithTheSameKeyOnly) {
  const TaggedPhraseFile tagged = MakeTaggedPhrases(5, 40);
  const auto bytes = WriteTaggedPhraseFile(tagged, DeriveDescrambleKey(1234));
  ASSERT_TRUE(bytes.ok());
  PhraseLoadContext context;
  context.key = DeriveDescrambleKey(1234);
  PhraseList phrases;
  Lexicon lexicon;
  EXPECT_EQ(ParsePhraseData(*bytes, context, phrases, lexicon).count, 5);
  EXPECT_EQ(lexicon.size(), tagged.lexicon.size());
  // Seeds 1234 and 1235 give keys that differ in the first byte alone, 82 against 83, so every
  // sixth body byte is off by one, and that is enough for the load to fail.
  context.key = DeriveDescrambleKey(1235);
  EXPECT_EQ(ParsePhraseData(*bytes, context, phrases, lexicon).count, 0);
}

TEST(PhraseWriterTest, RefusesWordsThatCannotBeStored) {
  const DescrambleKey key{};
  // Tagged words are split at white space and the text ends at a zero byte, so the first four
  // would not read back as one word; the last is one byte over the limit of 99. The explicit
  // length 9 keeps the zero byte.
  const Strings badTaggedWords = {"", "two words", "tab\there", std::string("zero\0byte", 9),
                                  std::string(100, 'x')};
  for (const std::string& word : badTaggedWords) {
    SCOPED_TRACE(word);
    TaggedPhraseFile file;
    file.phrases = {{"ok", word}};
    std::string reason;
    const auto bytes = WriteTaggedPhraseFile(file, key);
    EXPECT_FALSE(bytes.ok());
    reason = bytes.reason();
    EXPECT_FALSE(reason.empty());
  }
  LinePhraseFile line;
  line.records = {{{std::string(100, 'x')}, {1}, {}}};
  EXPECT_FALSE(WriteLinePhraseFile(line, key).ok());
  // Two words with a single value: the block stores a value with each word, so the record is
  // refused.
  line.records = {{{"a", "b"}, {1}, {}}};
  EXPECT_FALSE(WriteLinePhraseFile(line, key).ok());
}

}  // namespace

}  // namespace pelutiko
