// pelutiko-tool train: trains the phone models of a course from a manifest of recordings
// and their transcripts and a pronunciation dictionary, and writes the model file in the
// engine's named layout. The manifest has one "WAV-PATH<TAB>transcript" a line, paths
// relative to the manifest's folder.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text_file.h"
#include "common/wav_reader.h"
#include "speech/features/features.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/recognition/utterance_scoring.h"
#include "tools/authoring/context_models.h"
#include "tools/authoring/hmm_training.h"
#include "tools/authoring/pronunciation_dictionary.h"
#include "tools/command_options.h"
#include "tools/command_registry.h"
#include "tools/key_seed.h"

namespace pelutiko {

namespace {

// Turns a manifest and a dictionary into a trained model file. RunTrain checks the options, maps
// transcript words to phone indices and fills one corpus entry per manifest line. The frames come
// from a feature cache if one exists, or are computed on several threads and optionally saved.
// Training then follows one of two routes, plain phone models or context models, and both report
// progress through the same callback. The output is opened only when the models are finite and
// serialised, so a failed run leaves an existing model file alone.
constexpr char kCommand[] = "train";
// SaveFeatures writes these eight bytes first and LoadFeatures refuses a file that starts
// otherwise. A change to the cache layout should come with a different tag, so that old caches are
// rejected and not misread.
constexpr char kFeatureCacheTag[8] = {'P', 'T', 'F', 'E', 'A', 'T', '1', 0};

// Numeric options stay as text until RunTrain parses them, so that an absent one can take its
// default from TrainingOptions or ContextTrainingOptions.
struct Options {
  std::optional<std::string> manifest, dictionary, out, features, mixtures, backgroundMixtures,
      flatIterations, splitIterations, varianceFloor, threads, treeGain, treeOccupancy;
  bool contexts = false;
  std::vector<std::string> files;
};

// The path is already joined to the manifest's folder, while the transcript is the rest of the
// line, not yet split into words.
struct ManifestLine {
  std::string path;
  std::string transcript;
};

Result<std::vector<ManifestLine>> ReadManifest(const std::string& path) {
  const auto text = ReadTextInput(path);
  if (!text) return Fail("cannot read the manifest " + text.reason());
  std::istringstream in(*text);
  const size_t slash = path.find_last_of('/');
  // The slash is kept, so joining is plain concatenation: data/list.txt gives the folder data/,
  // and a/1.wav becomes data/a/1.wav. A manifest path without a slash gives an empty folder, and
  // paths are then used as written.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::vector<ManifestLine> lines;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line shown by an editor.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // The first tab separates the fields; further tabs remain part of the transcript.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      return Fail(path + ":" + std::to_string(number) + ": expected PATH<TAB>transcript");
    std::string wav = line.substr(0, tab);
    if (wav.empty() || wav[0] != '/') wav = folder + wav;
    lines.push_back({wav, line.substr(tab + 1)});
  }
  // A manifest of nothing but comments and blank lines is an error here, so the code after it can
  // count on at least one recording.
  if (lines.empty()) return Fail(path + " lists no recordings");
  return lines;
}

// Features exactly as the engine computes them before its search: peak-normalised samples,
// mean-subtracted MFCC frames.
Result<FeatureMatrix> RecordingFeatures(const std::string& path) {
  Waveform waveform;
  if (Status read = ReadSpeechWav(path, waveform); !read) return Fail(read.reason());
  // Changes the samples in place, so it has to run before the features are computed from them.
  NormalizePeak(waveform.samples.data(), waveform.sampleCount);
  FeatureMatrix features = ComputeFeatures(waveform, true);
  if (features.Empty()) return Fail(path + ": too short for one feature frame");
  return features;
}

// The layout is the tag, a 32-bit count, then for each utterance its row count and raw floats, in
// the byte order of the machine. LoadFeatures reads the row count as int32_t, so the rows field
// must keep that size. Transcripts are not stored.
bool SaveFeatures(const std::string& path, const std::vector<TrainingUtterance>& corpus) {
  std::ofstream out(path, std::ios::binary);
  out.write(kFeatureCacheTag, sizeof kFeatureCacheTag);
  const int32_t count = static_cast<int32_t>(corpus.size());
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  for (const TrainingUtterance& u : corpus) {
    out.write(reinterpret_cast<const char*>(&u.features.rows), sizeof u.features.rows);
    out.write(reinterpret_cast<const char*>(u.features.values.data()),
              static_cast<std::streamsize>(u.features.values.size() * sizeof(float)));
  }
  return static_cast<bool>(out);
}

// Fills the frames of `corpus` from a cache written for the same manifest.
Status LoadFeatures(const std::string& path, std::vector<TrainingUtterance>& corpus) {
  std::ifstream in(path, std::ios::binary);
  char tag[8];
  int32_t count = 0;
  if (!in.read(tag, sizeof tag) || std::memcmp(tag, kFeatureCacheTag, sizeof tag) != 0 ||
      !in.read(reinterpret_cast<char*>(&count), sizeof count)) {
    return Fail(path + " is not a feature cache");
  }
  // Frames are matched to utterances by position and this compares the number of recordings, not
  // their paths. A cache therefore belongs to the manifest, and the line order, it was saved from.
  if (count != static_cast<int32_t>(corpus.size())) return Fail(path + " was made for another manifest");
  for (TrainingUtterance& u : corpus) {
    int32_t rows = 0;
    // The order inside this condition matters: Create sizes the matrix from the row count, and the
    // read after it takes its byte count from values.size().
    if (!in.read(reinterpret_cast<char*>(&rows), sizeof rows) || !u.features.Create(rows, kFeatureCount) ||
        !in.read(reinterpret_cast<char*>(u.features.values.data()),
                 static_cast<std::streamsize>(u.features.values.size() * sizeof(float)))) {
      return Fail(path + " is cut short");
    }
  }
  return {};
}

// Despite the name, 0 is accepted: "5" gives 5, "0" gives 0, and "-1" or "x" gives nothing. The
// caller adds a minimum of 1 where it needs one.
std::optional<int32_t> PositiveOption(const std::optional<std::string>& text, int32_t fallback) {
  if (!text) return fallback;
  const auto value = ParseInt32(*text);
  if (!value || *value < 0) return std::nullopt;
  return *value;
}

int RunTrain(const std::vector<std::string>& args) {
  Options o;
  const ValueOption values[] = {{"--manifest", &o.manifest},
                                {"--dictionary", &o.dictionary},
                                {"--out", &o.out},
                                {"--features", &o.features},
                                {"--mixtures", &o.mixtures},
                                {"--background-mixtures", &o.backgroundMixtures},
                                {"--flat-iterations", &o.flatIterations},
                                {"--split-iterations", &o.splitIterations},
                                {"--variance-floor", &o.varianceFloor},
                                {"--threads", &o.threads},
                                {"--tree-gain", &o.treeGain},
                                {"--tree-occupancy", &o.treeOccupancy}};
  const FlagOption flags[] = {{"--contexts", &o.contexts}};
  if (const Status parsed = ParseCommandOptions(args, 0, values, flags, o.files); !parsed)
    return UsageError(kCommand, parsed.reason());
  if (!o.manifest || !o.dictionary || !o.out || !o.files.empty()) {
    return UsageError(kCommand, "expected: --manifest FILE --dictionary FILE --out MODEL.dll [options]");
  }
  TrainingOptions options;
  // hardware_concurrency() may return 0 when the number is unknown, hence the minimum of 1.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto mixtures = PositiveOption(o.mixtures, options.mixtures);
  const auto background = PositiveOption(o.backgroundMixtures, options.backgroundMixtures);
  const auto flat = PositiveOption(o.flatIterations, options.flatIterations);
  const auto split = PositiveOption(o.splitIterations, options.iterationsPerSplit);
  const auto threads = PositiveOption(o.threads, static_cast<int32_t>(cores));
  // Both mixture counts must be at least 1, while iteration counts may be 0. A thread count of 0
  // is accepted too and raised to 1 below.
  if (!mixtures || !background || !flat || !split || !threads || *mixtures < 1 || *background < 1) {
    return UsageError(kCommand, "counts must be whole numbers (mixtures at least 1)");
  }
  options.mixtures = *mixtures;
  options.backgroundMixtures = *background;
  options.flatIterations = *flat;
  options.iterationsPerSplit = *split;
  options.threads = std::max(1, *threads);
  // The sign is tested only when the option was given, so an absent option is not judged by this
  // rule.
  auto positiveNumber = [](const std::optional<std::string>& text, double& value) {
    return ParseNumberOption(text, value) && (!text || value > 0.0);
  };
  if (!positiveNumber(o.varianceFloor, options.varianceFloor))
    return UsageError(kCommand, "--variance-floor must be positive");
  ContextTrainingOptions contextOptions;
  if (!positiveNumber(o.treeGain, contextOptions.tree.minGain) ||
      !positiveNumber(o.treeOccupancy, contextOptions.tree.minOccupancy))
    return UsageError(kCommand, "--tree-gain and --tree-occupancy must be positive");
  // Tree settings have no effect on the plain route, so giving them without --contexts is reported
  // instead of being ignored.
  if ((o.treeGain || o.treeOccupancy) && !o.contexts)
    return UsageError(kCommand, "--tree-gain and --tree-occupancy need --contexts");

  const auto dictionary = LoadPronunciationDictionary(*o.dictionary);
  if (!dictionary) return UsageError(kCommand, dictionary.reason());
  const auto manifest = ReadManifest(*o.manifest);
  if (!manifest) return UsageError(kCommand, manifest.reason());
  const std::vector<std::string> phones = dictionary->Phones();
  // A phone's position in phones is its model index throughout training, so the same vector must
  // go to the trainer that was used to build this map.
  std::map<std::string, int32_t> phoneIndex;
  for (size_t i = 0; i < phones.size(); ++i) phoneIndex[phones[i]] = static_cast<int32_t>(i);

  // Entry i belongs to manifest line i. Feature loading, the worker threads and the error messages
  // all depend on this pairing.
  std::vector<TrainingUtterance> corpus(manifest->size());
  for (size_t i = 0; i < manifest->size(); ++i) {
    for (const std::string& word : SplitWords((*manifest)[i].transcript)) {
      const auto prons = Pronounce(*dictionary, word);
      if (!prons) return UsageError(kCommand, (*manifest)[i].path + ": " + prons.reason());
      std::vector<int32_t> models;
      // The first pronunciation in the list is the one trained on. at() finds each phone because
      // the map was filled from the same dictionary.
      for (const std::string& phone : prons->front()) models.push_back(phoneIndex.at(phone));
      corpus[i].words.push_back(std::move(models));
    }
    if (corpus[i].words.empty())
      return UsageError(kCommand, (*manifest)[i].path + ": the transcript has no words");
  }

  const auto started = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  bool cached = false;
  // An existing cache must load: a damaged or mismatched one ends the command and is not
  // overwritten. If the file is missing, the features are computed and saved there.
  if (o.features) {
    std::ifstream probe(*o.features);
    if (probe) {
      const Status loaded = LoadFeatures(*o.features, corpus);
      if (!loaded) return UsageError(kCommand, loaded.reason());
      cached = true;
      std::fprintf(stderr, "features: %zu recordings from %s\n", corpus.size(), o.features->c_str());
    }
  }
  if (!cached) {
    std::vector<std::string> errors(corpus.size());
    std::vector<std::thread> pool;
    for (int32_t t = 0; t < options.threads; ++t) {
      pool.emplace_back([&, t] {
        // Threads take turns through the recordings: with 3 threads, thread 1 handles 1, 4, 7 and
        // so on. Each index belongs to one thread, and both vectors already have their full size,
        // so the writes need no lock.
        for (size_t i = t; i < corpus.size(); i += options.threads) {
          auto features = RecordingFeatures((*manifest)[i].path);
          if (features)
            corpus[i].features = std::move(*features);
          else
            errors[i] = features.reason();
        }
      });
    }
    // Joining comes before the errors are read, as the workers may still be writing until then.
    for (std::thread& t : pool) t.join();
    // Going through the errors by index reports the first failing recording in manifest order,
    // whichever thread finished first.
    for (const std::string& e : errors) {
      if (!e.empty()) return UsageError(kCommand, e);
    }
    std::fprintf(stderr, "features: %zu recordings in %.1f s\n", corpus.size(), seconds());
    if (o.features && !SaveFeatures(*o.features, corpus)) {
      std::fprintf(stderr, "pelutiko-tool: train: cannot write %s\n", o.features->c_str());
      return kExitFailure;
    }
  }

  const auto trainingStarted = seconds();
  // Holds the frame count of the latest iteration reported. If it is still 0 after training, no
  // recording contributed and there is nothing worth writing.
  int64_t lastFrames = 0;
  auto report = [&](const char* stage, const IterationReport& r) {
    lastFrames = r.frames;
    std::fprintf(
        stderr,
        "%siteration %2d  mixtures %2d  log-likelihood per frame %.4f  (%lld frames, %d unfit)  %.1f s\n", stage,
        r.iteration, r.mixtures, r.logLikelihoodPerFrame, static_cast<long long>(r.frames),
        r.failedUtterances, seconds());
  };
  TrainerModelSet models;
  if (o.contexts) {
    // Copies the general settings, so it must come after they have been filled from the command
    // line.
    contextOptions.training = options;
    ContextTrainingReport counts;
    // The callback of this route also passes a stage name. It is turned into a prefix, so a stage
    // "x" prints as "x: iteration", and the plain route passes an empty prefix.
    models = TrainContextModels(
        phones, corpus, contextOptions,
        [&](const std::string& stage, const IterationReport& r) { report((stage + ": ").c_str(), r); }, counts);
    std::fprintf(stderr, "contexts: %d seen in training, %d tied states, %d models written\n", counts.seenModels,
                 counts.tiedStates, counts.namedModels);
  } else {
    // Two steps: the starting models are built from the corpus, then TrainModels refines that same
    // set in place.
    models = FlatStartModels(phones, corpus, options);
    TrainModels(models, corpus, options, [&](const IterationReport& r) { report("", r); });
  }
  if (lastFrames == 0) {
    std::fprintf(stderr, "pelutiko-tool: train: no recording fits the models; nothing written\n");
    return kExitFailure;
  }
  // A NaN or infinity from training would otherwise end up in the model file, so it is stopped
  // before serialising.
  if (Status finite = CheckFinite(models); !finite) {
    std::fprintf(stderr, "pelutiko-tool: train: %s; nothing written\n", finite.reason().c_str());
    return kExitFailure;
  }
  const auto bytes = WriteAcousticModelFile(ToModelFile(models));
  if (!bytes) return UsageError(kCommand, bytes.reason());
  std::ofstream out(*o.out, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  if (!out) {
    std::fprintf(stderr, "pelutiko-tool: train: cannot write %s\n", o.out->c_str());
    return kExitFailure;
  }
  // The time shown starts at trainingStarted and so leaves out the feature stage, which reports
  // its own. Progress goes to stderr throughout.
  std::fprintf(stderr, "trained %zu models in %.1f s; wrote %s\n", models.hmms.size(),
               seconds() - trainingStarted, o.out->c_str());
  return kExitSuccess;
}

// Shows the required options and --contexts in the usage line; the tuning options are accepted by
// RunTrain but not listed here.
const CommandRegistrar kTrain({"train", "--manifest FILE --dictionary FILE --out MODEL.dll [--contexts]",
                               "train phone models from recordings and transcripts", RunTrain,
                               kTextFileLimits});

}  // namespace

}  // namespace pelutiko
