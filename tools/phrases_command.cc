// pelutiko-tool phrases list|pack: reads and writes a unit's scrambled phrase file through
// the JSON shape {form, phrases: [{text, wordCount, words, wordValues, modelIds}],
// lexicon: [{word, modelIds}]}, texts in UTF-8.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/gbk.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/byte_reader.h"
#include "speech/models/phrase_data.h"
#include "speech/models/phrase_writer.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"
#include "tools/key_seed.h"

namespace pelutiko {

namespace {

using nlohmann::json;

// Converts phrase files to JSON and back. RunPhrases picks the direction from the first argument
// and turns a thrown Failure into a usage error, so the helpers below can throw from any depth
// instead of passing a Status up. Listing resolves the seed to a key, parses the bytes with that
// key and dumps the result through PhrasesJson. Packing goes the other way through PackTagged or
// PackLine, then parses its own bytes with the given model before the output file is opened. Texts
// change encoding at the JSON boundary, through ToUtf8 and ToGbk.
constexpr char kCommand[] = "phrases";

// The values stay optional so that an option left out can be told from one given: RunPack insists
// on form and model, while RunList works without a model.
struct Options {
  std::optional<std::string> seed;
  std::optional<std::string> model;
  std::optional<std::string> form;
  std::vector<std::string> files;
};

// Options may come anywhere after the subcommand. Fails on an unknown option or one without
// its value.
Status ParseOptions(const std::vector<std::string>& args, Options& options) {
  // The table points into options, so parsing fills the caller's fields directly. Scanning starts
  // at 1 because args[0] is the subcommand that RunPhrases has already matched.
  const ValueOption values[] = {
      {"--seed", &options.seed}, {"--model", &options.model}, {"--form", &options.form}};
  return ParseCommandOptions(args, 1, values, {}, options.files);
}

// Thrown by the conversion helpers and caught in RunPhrases alone. Code that calls these helpers
// from elsewhere needs its own handler.
struct Failure {
  std::string message;
};

// The model file's set, for the ids the phrase file is checked and filtered against.
AcousticModelSet LoadModel(const std::string& path) {
  // The size is checked before the read, so an oversized file is refused without being loaded into
  // memory.
  if (Status size = CheckCourseFileSize(path.c_str()); !size) throw Failure{path + ": " + size.reason()};
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path.c_str(), bytes)) throw Failure{"cannot read " + path};
  AcousticModelSet set;
  if (Status parsed = ParseAcousticModel(set, bytes); !parsed) throw Failure{path + ": " + parsed.reason()};
  return set;
}

// Throws rather than substituting characters, so a listing never shows altered text. The argument
// what names the place in the message, for example "phrase 3 word is not GBK text".
std::string ToUtf8(const std::string& gbk, const std::string& what) {
  auto text = GbkToUtf8(gbk);
  if (!text) throw Failure{what + " is not GBK text"};
  return *text;
}

// The reverse of ToUtf8. A character that GBK cannot express stops the packing, since dropping it
// would change the phrase.
std::string ToGbk(const std::string& utf8, const std::string& what) {
  auto text = Utf8ToGbk(utf8);
  if (!text) throw Failure{what + " has no GBK form"};
  return *text;
}

// Builds the whole document before anything is printed, so a text that fails to convert leaves no
// partial JSON on stdout. Converting first also matters to dump(), which by default throws on
// strings that are not valid UTF-8.
json PhrasesJson(PhraseForm form, const PhraseList& phrases, const Lexicon& lexicon) {
  json list = json::array();
  for (size_t i = 0; i < phrases.size(); ++i) {
    const PhraseEntry& entry = phrases[i];
    const std::string where = "phrase " + std::to_string(i);
    json words = json::array();
    for (const std::string& word : entry.words) words.push_back(ToUtf8(word, where + " word"));
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so
    // this appends one object and not a nested array.
    list.push_back({{"text", ToUtf8(entry.text, where + " text")},
                    {"wordCount", entry.wordCount},
                    {"words", std::move(words)},
                    {"wordValues", entry.wordValues},
                    {"modelIds", entry.modelIds}});
  }
  json words = json::array();
  for (size_t i = 0; i < lexicon.size(); ++i) {
    words.push_back({{"word", ToUtf8(lexicon[i].word, "lexicon entry " + std::to_string(i))},
                     {"modelIds", lexicon[i].modelIds}});
  }
  return {{"form", form == PhraseForm::kTagged ? "tagged" : "line"},
          {"phrases", std::move(list)},
          {"lexicon", std::move(words)}};
}

int RunList(const Options& options) {
  if (options.files.size() != 1) return UsageError(kCommand, "expected: list FILE [--seed N] [--model FILE]");
  const Result<int32_t> seed = ResolveKeySeed(options.seed);
  if (!seed) return UsageError(kCommand, seed.reason());
  PhraseLoadContext context;
  context.key = DeriveDescrambleKey(*seed);
  // Without --model the context carries just the key. With it, the context is rebuilt from the
  // model set, and the key is passed along because the assignment replaces the whole context.
  if (options.model) context = PhraseLoadContextFor(LoadModel(*options.model), context.key);
  const std::string& path = options.files[0];
  if (Status size = CheckCourseFileSize(path.c_str()); !size)
    return UsageError(kCommand, path + ": " + size.reason());
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path.c_str(), bytes)) return UsageError(kCommand, "cannot read " + path);
  PhraseList phrases;
  Lexicon lexicon;
  const PhraseParseResult result = ParsePhraseData(bytes, context, phrases, lexicon);
  // A count of 0 is how the parser reports failure, and the reason then goes to the user in place
  // of an empty listing.
  if (result.count == 0) return UsageError(kCommand, path + ": " + result.reason);
  const std::string text = PhrasesJson(result.form, phrases, lexicon).dump(2);
  std::printf("%s\n", text.c_str());
  // printf output may still sit in a buffer, so a full disk or closed pipe can first show up at
  // the flush, which therefore decides the exit code.
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

// Accepts integers only: 3 passes, while 3.0 is held as a floating-point number and is refused.
int32_t Int32(const json& value, const std::string& what) {
  if (!value.is_number_integer()) throw Failure{what + " must be an integer"};
  // Above INT64_MAX the value is held unsigned and would wrap to a negative int64_t.
  if (value.is_number_unsigned() && value.get<uint64_t>() > INT32_MAX) {
    // For example, 18446744073709551615 read as int64_t would become -1 and pass the range test
    // below, so it has to be caught here.
    throw Failure{what + " does not fit 32 bits"};
  }
  const auto number = value.get<int64_t>();
  if (number < INT32_MIN || number > INT32_MAX) throw Failure{what + " does not fit 32 bits"};
  return static_cast<int32_t>(number);
}

// A missing key gives an empty list, while a key holding anything but an array, null included, is
// an error.
std::vector<int32_t> Int32List(const json& object, const char* key, const std::string& where) {
  std::vector<int32_t> values;
  if (!object.contains(key)) return values;
  const json& list = object.at(key);
  if (!list.is_array()) throw Failure{where + " " + key + " must be a list"};
  for (const json& value : list) values.push_back(Int32(value, where + " " + key));
  return values;
}

// Follows the same rule as Int32List: a missing key means no words, and a wrong type is an error.
std::vector<std::string> GbkWords(const json& object, const char* key, const std::string& where) {
  std::vector<std::string> words;
  if (!object.contains(key)) return words;
  const json& list = object.at(key);
  if (!list.is_array()) throw Failure{where + " " + key + " must be a list"};
  for (const json& word : list) {
    if (!word.is_string()) throw Failure{where + " " + key + " must hold texts"};
    words.push_back(ToGbk(word.get<std::string>(), where + " word"));
  }
  return words;
}

const json& List(const json& input, const char* key) {
  // The function returns a reference, so the empty fallback must outlive the call; a local array
  // would dangle. Otherwise the reference points into input and is valid as long as input is.
  static const json kEmpty = json::array();
  if (!input.contains(key)) return kEmpty;
  if (!input.at(key).is_array()) throw Failure{std::string(key) + " must be a list"};
  return input.at(key);
}

std::vector<uint8_t> PackTagged(const json& input, const DescrambleKey& key) {
  TaggedPhraseFile file;
  const json& phrases = List(input, "phrases");
  for (size_t i = 0; i < phrases.size(); ++i) {
    const std::string where = "phrase " + std::to_string(i);
    if (!phrases[i].is_object()) throw Failure{where + " must be an object"};
    // Values this form has no place for are refused, not silently dropped. Empty lists pass. The
    // phrase's text and wordCount are not read here, so editing them in the JSON has no effect on
    // a tagged file.
    if (!Int32List(phrases[i], "wordValues", where).empty() ||
        !Int32List(phrases[i], "modelIds", where).empty()) {
      throw Failure{where + ": the tagged form keeps no wordValues or modelIds"};
    }
    file.phrases.push_back(GbkWords(phrases[i], "words", where));
  }
  const json& lexicon = List(input, "lexicon");
  for (size_t i = 0; i < lexicon.size(); ++i) {
    const std::string where = "lexicon entry " + std::to_string(i);
    // The order of the tests matters: indexing a const json object with an absent key is
    // undefined, so contains() must come before the lookup.
    if (!lexicon[i].is_object() || !lexicon[i].contains("word") || !lexicon[i]["word"].is_string()) {
      throw Failure{where + " needs a word"};
    }
    file.lexicon.push_back(
        {ToGbk(lexicon[i]["word"].get<std::string>(), where), Int32List(lexicon[i], "modelIds", where)});
  }
  auto bytes = WriteTaggedPhraseFile(file, key);
  if (!bytes) throw Failure{bytes.reason()};
  return *bytes;
}

std::vector<uint8_t> PackLine(const json& input, const DescrambleKey& key) {
  // As with the word values in PackTagged, content that the form cannot hold is an error.
  if (!List(input, "lexicon").empty()) throw Failure{"the line form keeps no lexicon"};
  LinePhraseFile file;
  std::vector<std::string> lines;
  const json& phrases = List(input, "phrases");
  for (size_t i = 0; i < phrases.size(); ++i) {
    const std::string where = "phrase " + std::to_string(i);
    const json& phrase = phrases[i];
    if (!phrase.is_object() || !phrase.contains("text") || !phrase["text"].is_string()) {
      throw Failure{where + " needs a text"};
    }
    // Each text is one line; an empty one would vanish and renumber the phrases after it.
    const std::string line = ToGbk(phrase["text"].get<std::string>(), where + " text");
    // JoinPhraseLines receives one entry per phrase, so a line break inside a text would split it
    // in two and shift later phrases against their records.
    if (line.empty() || line.find("\r\n") != std::string::npos || line.find('\0') != std::string::npos) {
      throw Failure{where + " text must be one non-empty line"};
    }
    lines.push_back(line);
    LinePhraseRecord record;
    record.words = GbkWords(phrase, "words", where);
    record.wordValues = Int32List(phrase, "wordValues", where);
    record.modelIds = Int32List(phrase, "modelIds", where);
    // Values pair with words by position, so three words with two values is an error, and so is a
    // phrase with words but no wordValues key.
    if (record.wordValues.size() != record.words.size())
      throw Failure{where + " needs one word value per word"};
    // wordCount is optional and is never stored from the JSON; when present it serves as a
    // cross-check that catches words edited without their count.
    if (phrase.contains("wordCount") &&
        Int32(phrase["wordCount"], where + " wordCount") != static_cast<int32_t>(record.words.size())) {
      throw Failure{where + " wordCount differs from its words"};
    }
    // lines and records grow together, one of each per phrase, so record i always describes line
    // i.
    file.records.push_back(std::move(record));
  }
  file.text = JoinPhraseLines(lines);
  auto bytes = WriteLinePhraseFile(file, key);
  if (!bytes) throw Failure{bytes.reason()};
  return *bytes;
}

int RunPack(const Options& options) {
  if (options.files.size() != 2 || !options.form || !options.model) {
    return UsageError(kCommand, "expected: pack --seed N --form tagged|line --model FILE IN.json OUT");
  }
  // The form comes from the option alone. The "form" key that a listing contains is not consulted.
  if (*options.form != "tagged" && *options.form != "line") {
    return UsageError(kCommand, "--form must be tagged or line");
  }
  const Result<int32_t> seed = ResolveKeySeed(options.seed);
  if (!seed) return UsageError(kCommand, seed.reason());
  const AcousticModelSet set = LoadModel(*options.model);

  if (Status size = CheckCourseFileSize(options.files[0].c_str()); !size)
    return UsageError(kCommand, options.files[0] + ": " + size.reason());
  std::ifstream in(options.files[0]);
  if (!in) return UsageError(kCommand, "cannot read " + options.files[0]);
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // test reports together with a top level that is not an object.
  const json input = json::parse(in, nullptr, false);
  if (input.is_discarded() || !input.is_object()) {
    return UsageError(kCommand, options.files[0] + ": not a JSON object");
  }
  const DescrambleKey key = DeriveDescrambleKey(*seed);
  const std::vector<uint8_t> bytes =
      *options.form == "tagged" ? PackTagged(input, key) : PackLine(input, key);

  // Only a file the engine would load with this model is written.
  const PhraseLoadContext context = PhraseLoadContextFor(set, key);
  PhraseList phrases;
  Lexicon lexicon;
  const PhraseParseResult result = ParsePhraseData(bytes, context, phrases, lexicon);
  if (result.count == 0) return UsageError(kCommand, "the packed file would not load: " + result.reason);

  // Opening truncates an existing file, so it happens after the checks above; a refused input
  // leaves the old output untouched.
  std::ofstream out(options.files[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so a late write error is recorded in its state before the test
  // that follows.
  out.close();
  if (!out) {
    std::fprintf(stderr, "pelutiko-tool: phrases: cannot write %s\n", options.files[1].c_str());
    return kExitFailure;
  }
  return kExitSuccess;
}

int RunPhrases(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "list" && args[0] != "pack")) {
    return UsageError(kCommand, "expected: list FILE ... or pack ...");
  }
  Options options;
  // Option errors arrive as a Status and are handled outside the try block, which is there for
  // Failure.
  if (const Status parsed = ParseOptions(args, options); !parsed)
    return UsageError(kCommand, parsed.reason());
  try {
    return args[0] == "list" ? RunList(options) : RunPack(options);
  } catch (const Failure& failure) {
    return UsageError(kCommand, failure.message);
  }
}

// Hands RunPhrases over as the handler together with its usage text and file limits. It is a
// namespace-scope object, so its constructor does the work and no other code here names it.
const CommandRegistrar kPhrases({"phrases",
                                 "list FILE [--seed N] [--model FILE] | pack --seed N --form tagged|line "
                                 "--model FILE IN.json OUT",
                                 "print a phrase file as JSON, or write one from that JSON", RunPhrases,
                                 kCourseFileLimits});

}  // namespace

}  // namespace pelutiko
