#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/features/features.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/recognition/utterance_scoring.h"
#include "tools/authoring/hmm_training.h"
#include "tools/authoring/phone_loop.h"
#include "tools/authoring/pronunciation_dictionary.h"

namespace pelutiko {
namespace {

// A tiny corpus in which three tones stand for the phones "a", "b" and "c" and quiet noise
// for silence: each utterance is a few tones with short gaps, padded with silence.
constexpr int kRate = 16000;
const std::vector<std::string> kPhones = {"a", "b", "c"};
const double kToneHz[] = {400.0, 1300.0, 3100.0};

struct Synthetic {
  TrainingUtterance utterance;
  std::vector<std::string> phones;
};

Synthetic MakeUtterance(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(2, 4), phone(0, 2), toneMs(150, 260), gapMs(0, 80);
  std::normal_distribution<double> noise(0.0, 60.0);
  std::vector<int16_t> samples;
  auto silence = [&](int ms) {
    for (int i = 0; i < ms * kRate / 1000; ++i) samples.push_back(static_cast<int16_t>(noise(rng)));
  };
  Synthetic s;
  silence(300);
  int previous = -1;
  const int n = count(rng);
  for (int w = 0; w < n; ++w) {
    int p = phone(rng);
    while (p == previous) p = phone(rng);
    previous = p;
    if (w > 0) silence(gapMs(rng));
    const int length = toneMs(rng) * kRate / 1000;
    for (int i = 0; i < length; ++i) {
      const double v = 8000.0 * std::sin(2.0 * M_PI * kToneHz[p] * i / kRate) + noise(rng);
      samples.push_back(static_cast<int16_t>(v));
    }
    s.utterance.words.push_back({p});
    s.phones.push_back(kPhones[p]);
  }
  silence(300);
  Waveform waveform;
  waveform.samples = samples;
  waveform.sampleCount = static_cast<int32_t>(samples.size());
  NormalizePeak(waveform.samples.data(), waveform.sampleCount);
  s.utterance.features = ComputeFeatures(waveform, true);
  return s;
}

std::vector<Synthetic> MakeCorpus(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Synthetic> corpus;
  for (int i = 0; i < count; ++i) corpus.push_back(MakeUtterance(rng));
  return corpus;
}

std::vector<TrainingUtterance> Utterances(const std::vector<Synthetic>& corpus) {
  std::vector<TrainingUtterance> out;
  for (const Synthetic& s : corpus) out.push_back(s.utterance);
  return out;
}

TrainingOptions SmallOptions(int32_t threads) {
  TrainingOptions options;
  options.mixtures = 2;
  options.backgroundMixtures = 2;
  options.flatIterations = 5;
  options.iterationsPerSplit = 3;
  options.threads = threads;
  return options;
}

TEST(Training, TonesBecomePhonesAndTheLikelihoodRisesEveryIteration) {
  const std::vector<TrainingUtterance> corpus = Utterances(MakeCorpus(48, 7));
  TrainerModelSet models = FlatStartModels(kPhones, corpus, SmallOptions(2));
  std::vector<IterationReport> reports;
  TrainModels(models, corpus, SmallOptions(2), [&](const IterationReport& r) { reports.push_back(r); });
  ASSERT_EQ(reports.size(), 8u);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GT(reports[i].logLikelihoodPerFrame, reports[i - 1].logLikelihoodPerFrame)
        << "iteration " << i + 1;
  }
  EXPECT_EQ(reports.back().failedUtterances, 0);

  for (const Synthetic& test : MakeCorpus(10, 99)) {
    std::vector<std::string> heard;
    for (const std::string& name : RecognizePhoneLoop(models, test.utterance.features)) {
      if (name != "sil") heard.push_back(name);
    }
    EXPECT_EQ(heard, test.phones);
  }
}

// Guards against statistics summed in the order threads happen to finish.
TEST(Training, ModelFileIsTheSameWhateverTheThreadCount) {
  const std::vector<TrainingUtterance> corpus = Utterances(MakeCorpus(24, 3));
  std::vector<std::vector<uint8_t>> files;
  for (int32_t threads : {1, 2, 3}) {
    TrainerModelSet models = FlatStartModels(kPhones, corpus, SmallOptions(threads));
    TrainModels(models, corpus, SmallOptions(threads), nullptr);
    files.push_back(*WriteAcousticModelFile(ToModelFile(models)));
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
}

TEST(Training, ModelFileLoadsWithTheSpecialModelsAndAShortPauseThatCanBeSkipped) {
  const std::vector<TrainingUtterance> corpus = Utterances(MakeCorpus(12, 5));
  TrainerModelSet models = FlatStartModels(kPhones, corpus, SmallOptions(2));
  TrainModels(models, corpus, SmallOptions(2), nullptr);
  const auto bytes = WriteAcousticModelFile(ToModelFile(models));
  ASSERT_TRUE(bytes);
  AcousticModelSet set;
  const Status parsed = ParseAcousticModel(set, *bytes);
  ASSERT_TRUE(parsed) << parsed.reason();
  EXPECT_EQ(HmmName(set.models[set.silenceId]), "\"sil\"");
  EXPECT_EQ(HmmName(set.models[set.shortPauseId]), "\"sp\"");
  EXPECT_EQ(HmmName(set.models[set.backgroundId]), "\"bghmm\"");
  auto crossable = [&](int32_t id) {
    return set.transitions[set.models[id].transitionIndex].logProb[0][4] > kModelLogZero;
  };
  // The background loop alternates the short pause and the background model: only one of
  // them may be crossed without a frame, or the search could loop forever.
  EXPECT_TRUE(crossable(set.shortPauseId));
  EXPECT_FALSE(crossable(set.backgroundId));
  for (size_t id = 0; id < set.models.size(); ++id) {
    if (static_cast<int32_t>(id) != set.shortPauseId) {
      EXPECT_FALSE(crossable(static_cast<int32_t>(id))) << id;
    }
  }
}

// One utterance of "a b" in frames of constant value (unit variances; silence 0, "a" 4): the
// silence, four frames like "a", two like "b" and the silence. "b" needs three frames, so it
// must take an a-like frame, which costs what the distance of the two means says. At costs
// near the bottom of the double range (e^-708 to e^-745) the forward value of that
// alignment is tiny, and backward values taken relative to the forward ones overflow; past
// it the utterance cannot be aligned and is unfit. Its statistics stay finite either way.
TEST(Training, AnAlignmentTheForwardPassAlmostLosesStillGivesFiniteStatistics) {
  const struct {
    double b;  // mean of "b" and value of the b-like frames
    bool fits;
  } cases[] = {{9.0, true}, {10.05, true}, {10.1, true}, {10.15, true}, {10.4, false}};
  for (const auto& [b, fits] : cases) {
    TrainingUtterance utterance;
    const std::vector<double> frames = {0, 0, 0, 4, 4, 4, 4, b, b, 0, 0, 0};
    utterance.features.Create(static_cast<int32_t>(frames.size()), kTrainDimension);
    for (int32_t t = 0; t < utterance.features.rows; ++t) {
      for (int32_t d = 0; d < kTrainDimension; ++d)
        utterance.features.Row(t)[d] = static_cast<float>(frames[t]);
    }
    utterance.words = {{0}, {1}};
    const std::vector<TrainingUtterance> corpus = {utterance};
    TrainingOptions options;
    options.mixtures = 1;
    options.backgroundMixtures = 1;
    options.flatIterations = 1;
    options.threads = 1;
    TrainerModelSet models = FlatStartModels({"a", "b"}, corpus, options);
    auto set = [&](const std::string& name, double mean) {
      for (int32_t d : models.hmms[models.Find(name)].states) {
        std::fill(models.distributions[d].means.begin(), models.distributions[d].means.end(), mean);
        std::fill(models.distributions[d].variances.begin(), models.distributions[d].variances.end(), 1.0);
      }
    };
    set("sil", 0.0);
    set("a", 4.0);
    set("b", b);

    IterationReport report;
    TrainModels(models, corpus, options, [&](const IterationReport& r) { report = r; });
    EXPECT_EQ(report.failedUtterances, fits ? 0 : 1) << b;
    for (const TrainerMixture& mix : models.distributions) {
      for (double v : mix.means) EXPECT_TRUE(std::isfinite(v)) << b;
    }
  }
}

TEST(Training, CheckFiniteNamesTheModelWithABrokenParameter) {
  const std::vector<TrainingUtterance> corpus = Utterances(MakeCorpus(2, 3));
  const TrainerModelSet models = FlatStartModels(kPhones, corpus, SmallOptions(1));
  EXPECT_TRUE(CheckFinite(models));
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* model;
    std::function<void(TrainerModelSet&, int32_t)> spoil;
  } cases[] = {
      {"b", [&](TrainerModelSet& m, int32_t h) { m.distributions[m.hmms[h].states[1]].means[5] = nan; }},
      {"c", [&](TrainerModelSet& m, int32_t h) { m.distributions[m.hmms[h].states[2]].variances[0] = inf; }},
      {"sil", [&](TrainerModelSet& m, int32_t h) { m.hmms[h].transitions[1][2] = nan; }},
  };
  for (const auto& c : cases) {
    TrainerModelSet spoilt = models;
    c.spoil(spoilt, spoilt.Find(c.model));
    const Status status = CheckFinite(spoilt);
    ASSERT_FALSE(status) << c.model;
    EXPECT_NE(status.reason().find(std::string("\"") + c.model + "\""), std::string::npos) << status.reason();
  }
}

TEST(PronunciationDictionary, MissingWordIsNamed) {
  PronunciationDictionary dictionary;
  dictionary.words["cat"] = {{"K", "AE", "T"}};
  const auto found = Pronounce(dictionary, "cat");
  ASSERT_TRUE(found);
  const auto missing = Pronounce(dictionary, "tiko");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.reason().find("'tiko'"), std::string::npos);
}

TEST(PronunciationDictionary, SplitWordsKeepsApostrophesAndDropsPunctuation) {
  EXPECT_EQ(SplitWords("Hello, I'm FINE!"), (std::vector<std::string>{"hello", "i'm", "fine"}));
  EXPECT_TRUE(SplitWords(" .,! ").empty());
}

}  // namespace
}  // namespace pelutiko
