// pelutiko-tool score: scores a recording against one phrase of a unit exactly as the
// program does (SpeechInit, SpeechSetThresholds(0.6, 0.5), SpeechLoadPhrases,
// SpeechEvaluate) and shows the score, the four sub-scores and the scored phone segments
// grouped by word, as text or as JSON, with the outcome: why a score is 0 (too short, another
// phrase won, the pass-ratio gate, ...). Files beyond their limits are refused before they are
// read.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/gbk.h"
#include "common/wav_reader.h"
#include "speech/engine/speech_engine.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/byte_reader.h"
#include "speech/models/phrase_data.h"
#include "speech/recognition/utterance_scoring.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"
#include "tools/key_seed.h"

namespace pelutiko {

namespace {

// Runs one recording through the process-wide speech engine and prints what it found. RunScore
// validates arguments, file sizes and the recording before it touches the engine, then resets,
// initialises, sets thresholds, loads phrases and evaluates, in that order. The engine reports a
// refused file only through its return codes, so ModelReason and PhraseReason parse that file
// again to learn why. The remaining helpers turn ids, floats and outcomes into printable form for
// the text and JSON branches. Results borrow from the engine, so the final reset comes after
// printing.
constexpr char kCommand[] = "score";

// Numbers are kept as text here; RunScore parses the index and resolves the seed, so each can have
// its own message.
struct Options {
  std::optional<std::string> model;
  std::optional<std::string> phrases;
  std::optional<std::string> seed;
  std::optional<std::string> index;
  bool json = false;
  std::vector<std::string> files;
};

// Checks the required options as well as parsing, so RunScore may dereference model, phrases,
// index and files[0] without testing them again. The seed may be absent and is left to
// ResolveKeySeed.
Status ParseOptions(const std::vector<std::string>& args, Options& options) {
  const ValueOption values[] = {{"--model", &options.model},
                                {"--phrases", &options.phrases},
                                {"--seed", &options.seed},
                                {"--index", &options.index}};
  const FlagOption flags[] = {{"--json", &options.json}};
  if (Status parsed = ParseCommandOptions(args, 0, values, flags, options.files); !parsed) return parsed;
  if (!options.model || !options.phrases || !options.index || options.files.size() != 1) {
    return Fail("expected: --model FILE --phrases FILE [--seed N] --index I IN.wav [--json]");
  }
  return {};
}

// Course texts are GBK; shown as UTF-8.
std::string Display(std::string_view gbk) {
  const auto text = GbkToUtf8(gbk);
  // Text that does not convert is returned as its raw bytes, so the result is not guaranteed to be
  // valid UTF-8. The JSON branch of RunScore allows for that when it dumps.
  return text ? *text : std::string(gbk);
}

// A model's name without its quotes, or nothing when the file carries no names.
std::optional<std::string> ModelName(const AcousticModelSet& set, int32_t modelId) {
  // The id is checked against both ends of the model list before it is used as an index. Callers
  // show the numeric id when nothing is returned.
  if (!set.hasNames || modelId < 0 || static_cast<size_t>(modelId) >= set.models.size()) return std::nullopt;
  std::string_view name = HmmName(set.models[static_cast<size_t>(modelId)]);
  if (name.empty()) return std::nullopt;
  // Quotes are removed only as a pair: "ab" in quotes has size 4, and substr(1, 2) leaves ab. The
  // size test keeps a single quote character from counting as both ends.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return Display(name);
}

// A float as JSON with the digits of %.9g, enough to give back the same float.
nlohmann::json FloatNumber(float value) {
  char text[32];
  // Going through text keeps the output short. The float nearest 0.6 widens to 0.60000002384...,
  // which prints here as 0.600000024, and the double parsed from that is what the JSON shows.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return nlohmann::json(std::strtod(text, nullptr));
}

// The switch has no default, so compilers that check enum switches can point out a new outcome
// that lacks a text. OutcomeName needs the same addition.
const char* OutcomeText(EvaluationOutcome outcome) {
  switch (outcome) {
    case EvaluationOutcome::kScored:
      return "scored";
    case EvaluationOutcome::kNotReady:
      return "not evaluated";
    case EvaluationOutcome::kTooShort:
      return "too short (fewer than 1600 samples)";
    case EvaluationOutcome::kNoExpectedEnd:
      return "the phrase has no models";
    case EvaluationOutcome::kUnsearchable:
      return "the network cannot be searched (models crossable within one frame form a cycle)";
    case EvaluationOutcome::kCompetitorWon:
      return "another phrase won";
    case EvaluationOutcome::kNoLiveEnd:
      return "no phrase end was reached";
  }
  return "";
}

// The outcome as a name for --json: the engine's, with a scored alignment whose pass ratios
// hold the score at 0 told apart.
const char* OutcomeName(EvaluationOutcome outcome, float score) {
  switch (outcome) {
    case EvaluationOutcome::kScored:
      // A scored alignment with a score of 0 gets a name of its own, so a script can tell it from
      // the outcomes where no alignment was scored. OutcomeReason applies the same test, which
      // keeps the two fields in agreement.
      return score > 0.0f ? "scored" : "passRatioGate";
    case EvaluationOutcome::kNotReady:
      return "notEvaluated";
    case EvaluationOutcome::kTooShort:
      return "tooShort";
    case EvaluationOutcome::kNoExpectedEnd:
      return "noPhraseModels";
    case EvaluationOutcome::kUnsearchable:
      return "unsearchable";
    case EvaluationOutcome::kCompetitorWon:
      return "competitorWon";
    case EvaluationOutcome::kNoLiveEnd:
      return "noPhraseEnd";
  }
  return "";
}

// Why the score is what it is, in words: the outcome, and for a scored alignment held at 0
// the gate that held it.
std::string OutcomeReason(EvaluationOutcome outcome, float score) {
  if (outcome == EvaluationOutcome::kScored && !(score > 0.0f))
    return "scored 0: the phone or word pass ratio is not above 0.5";
  return OutcomeText(outcome);
}

// The phrase whose end won, or -1.
int32_t WinningPhrase(const EvaluationDetails& details) {
  // winningCandidate is a position in candidates, not a phrase index. With candidates {4, 0, 7}
  // and a winning position of 2, the answer is phrase 7. A negative or too large position gives
  // -1.
  if (details.winningCandidate < 0 ||
      static_cast<size_t>(details.winningCandidate) >= details.candidates.size())
    return -1;
  return details.candidates[static_cast<size_t>(details.winningCandidate)];
}

// Why the engine refused a file, for the one-line message.
std::string ModelReason(const std::string& path) {
  // Called after SpeechInit has refused the file. It repeats the read and parse for their
  // messages; if both succeed this time, the general message at the end is used.
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path.c_str(), bytes)) return "cannot read " + path;
  AcousticModelSet set;
  if (Status parsed = ParseAcousticModel(set, bytes); !parsed) return path + ": " + parsed.reason();
  return "cannot load model " + path;
}

std::string PhraseReason(const std::string& path, int32_t seed, const AcousticModelSet& set) {
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path.c_str(), bytes)) return "cannot read " + path;
  // The context is built from the model the engine has loaded and the same seed, so this parse
  // checks the file against the same ids.
  const PhraseLoadContext context = PhraseLoadContextFor(set, DeriveDescrambleKey(seed));
  PhraseList phrases;
  Lexicon lexicon;
  const PhraseParseResult result = ParsePhraseData(bytes, context, phrases, lexicon);
  // Without a reason from the parser, the message falls back to suggesting the seed, as a wrong
  // key is a likely cause of finding no phrases.
  if (result.count == 0 && !result.reason.empty()) return path + ": " + result.reason;
  return path + ": no phrases (is the key seed right?)";
}

int RunScore(const std::vector<std::string>& args) {
  Options options;
  if (const Status parsed = ParseOptions(args, options); !parsed)
    return UsageError(kCommand, parsed.reason());
  const std::optional<int32_t> index = ParseInt32(*options.index);
  if (!index) return UsageError(kCommand, "--index needs an integer, not " + *options.index);
  const Result<int32_t> seed = ResolveKeySeed(options.seed);
  if (!seed) return UsageError(kCommand, seed.reason());
  // Both sizes are checked before either file is opened for reading. The loop uses pointers to
  // avoid copying the paths.
  for (const std::string* path : {&*options.model, &*options.phrases}) {
    if (Status size = CheckCourseFileSize(path->c_str()); !size)
      return UsageError(kCommand, *path + ": " + size.reason());
  }
  Waveform waveform;
  if (const Status read = ReadSpeechWav(options.files[0], waveform); !read)
    return UsageError(kCommand, read.reason());

  // The engine is shared by the whole process, so state from an earlier use is cleared first.
  SpeechReset();
  if (SpeechInit(options.model->c_str(), "", *seed) != kSpeechInitLoaded)
    return UsageError(kCommand, ModelReason(*options.model));
  SpeechSetThresholds(0.6f, 0.5f);
  const SpeechEngine& engine = TheSpeechEngine();
  const int32_t count = SpeechLoadPhrases(options.phrases->c_str());
  if (count <= 0) {
    // The reason must be worked out before the reset, because it reads the model that the engine
    // holds.
    const std::string reason = PhraseReason(*options.phrases, *seed, *engine.Model());
    SpeechReset();
    return UsageError(kCommand, reason);
  }
  // The valid range is known only once the phrases are loaded: with 12 phrases, 0 to 11 pass and
  // 12 is refused. Refusing here also protects the phrase lookup below.
  if (*index < 0 || *index >= count) {
    SpeechReset();
    return UsageError(
        kCommand, "phrase index " + std::to_string(*index) + " is outside 0.." + std::to_string(count - 1));
  }

  EvaluationDetails details;
  const float score =
      SpeechEvaluateDetailed(waveform.samples.data(), waveform.sampleCount, *index, 1, &details);
  // phrase and set are references into the engine's data, so they may be used only until the
  // SpeechReset near the end.
  const PhraseEntry& phrase = engine.Phrases()[static_cast<size_t>(*index)];
  const AcousticModelSet& set = *engine.Model();
  // An index outside the phrase's words gives an empty text instead of an invalid access.
  auto wordText = [&](int32_t w) {
    return w >= 0 && static_cast<size_t>(w) < phrase.words.size()
               ? Display(phrase.words[static_cast<size_t>(w)])
               : std::string();
  };

  // Read after the evaluation, since the engine keeps the sub-scores of that run.
  const EvaluationSubScores sub = engine.SubScores();
  if (options.json) {
    nlohmann::json words = nlohmann::json::array();
    for (const ScoredWord& word : details.scoring.words) {
      nlohmann::json phones = nlohmann::json::array();
      for (const PhoneSegment& phone : word.phones) {
        const auto name = ModelName(set, phone.modelId);
        // The type of "model" varies: a string when the model has a name, otherwise the number of
        // its id. Readers of the JSON must accept both.
        phones.push_back({{"model", name ? nlohmann::json(*name) : nlohmann::json(phone.modelId)},
                          {"firstFrame", phone.firstFrame},
                          {"frames", phone.frames},
                          {"confidence", FloatNumber(phone.confidence)}});
      }
      words.push_back(
          {{"index", word.wordIndex}, {"text", wordText(word.wordIndex)}, {"phones", std::move(phones)}});
    }
    nlohmann::json out;
    out["score"] = FloatNumber(score);
    out["phonePassRatio"] = FloatNumber(sub.phonePassRatio);
    out["meanPhoneScore"] = FloatNumber(sub.meanPhoneScore);
    out["wordPassRatio"] = FloatNumber(sub.wordPassRatio);
    out["meanWordScore"] = FloatNumber(sub.meanWordScore);
    out["words"] = std::move(words);
    out["outcome"] = OutcomeName(details.outcome, score);
    out["outcomeReason"] = OutcomeReason(details.outcome, score);
    out["winningPhrase"] = WinningPhrase(details);
    // The replace handler is needed because Display can pass on bytes that are not UTF-8; the
    // default handler would throw on them.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::printf("score: %.9g\n", static_cast<double>(score));
    std::printf("phonePassRatio: %.9g\n", static_cast<double>(sub.phonePassRatio));
    std::printf("meanPhoneScore: %.9g\n", static_cast<double>(sub.meanPhoneScore));
    std::printf("wordPassRatio: %.9g\n", static_cast<double>(sub.wordPassRatio));
    std::printf("meanWordScore: %.9g\n", static_cast<double>(sub.meanWordScore));
    std::printf("outcome: %s\n", OutcomeText(details.outcome));
    // The outcome line alone would say "scored" beside a 0, so this case gets an extra line with
    // the gate as the reason.
    if (details.outcome == EvaluationOutcome::kScored && !(score > 0.0f))
      std::printf("reason: %s\n", OutcomeReason(details.outcome, score).c_str());
    if (details.outcome == EvaluationOutcome::kCompetitorWon)
      std::printf("winning phrase: %d\n", WinningPhrase(details));
    for (const ScoredWord& word : details.scoring.words) {
      std::printf("word %d %s\n", word.wordIndex, wordText(word.wordIndex).c_str());
      for (const PhoneSegment& phone : word.phones) {
        const auto name = ModelName(set, phone.modelId);
        // The string made by to_string lives until the end of the printf call, so its pointer is
        // valid here but must not be stored in a variable first.
        std::printf("  phone %s first %d frames %d confidence %.9g\n",
                    name ? name->c_str() : std::to_string(phone.modelId).c_str(), phone.firstFrame,
                    phone.frames, static_cast<double>(phone.confidence));
      }
    }
  }
  SpeechReset();
  // A score of 0 still counts as success; the exit code reports whether the command ran and its
  // output was written, not how good the recording was.
  if (std::fflush(stdout) != 0) return kExitFailure;
  return kExitSuccess;
}

// The handler takes its arguments from position 0, since this command has no subcommand. The
// limits passed here cover the recording as well as the course files.
const CommandRegistrar kScore({"score", "--model FILE --phrases FILE [--seed N] --index I IN.wav [--json]",
                               "score a recording against one phrase of a unit, as the program does",
                               RunScore, kRecordingAndCourseFileLimits});

}  // namespace

}  // namespace pelutiko
