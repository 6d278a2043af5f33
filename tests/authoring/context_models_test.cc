#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/features/features.h"
#include "speech/models/acoustic_model.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/recognition/utterance_scoring.h"
#include "tools/authoring/context_models.h"

namespace pelutiko {
namespace {

TEST(ContextModels, NamesCarryTheNeighboursWithinTheWord) {
  struct Case {
    std::vector<std::string> phones;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{}, {}},
      {{"AH"}, {"AH"}},
      {{"AY", "D"}, {"AY+D", "AY-D"}},
      {{"K", "AE", "T"}, {"K+AE", "K-AE+T", "AE-T"}},
      {{"N", "AY", "N"}, {"N+AY", "N-AY+N", "AY-N"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ContextModelNames(c.phones), c.names) << c.phones.size() << " phones";
}

// Items of the phone before which a left neighbour stands: after a nasal the frames sit at
// `nasalMean` in every dimension, after anything else at 0 (unit variance, 100 frames each).
std::vector<ContextItem> NasalItems(double nasalMean) {
  std::vector<ContextItem> items;
  for (const char* left : {"M", "N", "T", "D", "S", "#"}) {
    const bool nasal = std::string(left) == "M" || std::string(left) == "N";
    ContextItem item{left, "#", {}};
    item.statistics.occupancy = 100.0;
    for (int32_t d = 0; d < kTrainDimension; ++d) {
      const double mean = nasal ? nasalMean : 0.0;
      item.statistics.sum[d] = 100.0 * mean;
      item.statistics.squares[d] = 100.0 * (1.0 + mean * mean);
    }
    items.push_back(item);
  }
  return items;
}

TEST(ContextModels, TreeSplitsOnlyWhereTheGainAndTheOccupancyAllowIt) {
  const std::vector<std::string> phones = {"AA", "D", "M", "N", "NG", "S", "T"};
  const std::vector<ContextQuestion> questions = PhoneticQuestions(phones);
  std::array<double, kTrainDimension> floor{};
  floor.fill(0.01);
  struct Case {
    const char* what;
    double nasalMean, minGain, minOccupancy;
    int32_t leaves;
  };
  // Two means 1 apart in 39 dimensions over 200 and 400 frames gain about 2600.
  const Case cases[] = {
      {"different frames", 1.0, 400.0, 150.0, 2},
      {"gain below the threshold", 1.0, 5000.0, 150.0, 1},
      {"a side below the occupancy", 1.0, 400.0, 350.0, 1},
      {"the same frames", 0.0, 1.0, 10.0, 1},
  };
  for (const Case& c : cases) {
    const std::vector<ContextItem> items = NasalItems(c.nasalMean);
    std::vector<int32_t> leafOf;
    const ContextTree tree = GrowContextTree(items, questions, {c.minGain, c.minOccupancy}, floor, leafOf);
    ASSERT_EQ(tree.leafCount, c.leaves) << c.what;
    ASSERT_EQ(leafOf.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      // Every item lands where the tree sends its context.
      EXPECT_EQ(leafOf[i], tree.Leaf(questions, items[i].left, items[i].right)) << c.what << " " << i;
    }
    if (c.leaves == 2) {
      EXPECT_EQ(leafOf[0], leafOf[1]) << "M and N";
      EXPECT_NE(leafOf[0], leafOf[2]) << "M and T";
      EXPECT_EQ(leafOf[2], leafOf[5]) << "T and the word edge";
      // A nasal the training never put there goes with the nasals.
      EXPECT_EQ(tree.Leaf(questions, "NG", "#"), leafOf[0]);
      EXPECT_EQ(tree.Leaf(questions, "AA", "#"), leafOf[2]);
    }
  }
}

TEST(ContextModels, QuestionsKeepOnlyTheSetsPhonesAndAskBothSides) {
  const std::vector<ContextQuestion> questions = PhoneticQuestions({"M", "T"});
  std::set<std::string> names;
  for (const ContextQuestion& q : questions) {
    names.insert(q.name);
    for (const std::string& m : q.members) EXPECT_TRUE(m == "M" || m == "T" || m == "#") << q.name << " " << m;
  }
  for (const char* expected : {"L_Nasal", "R_Nasal", "L_M", "R_T", "L_WordEdge", "R_WordEdge", "L_Stop"})
    EXPECT_TRUE(names.count(expected)) << expected;
  EXPECT_FALSE(names.count("L_Vowel")) << "a class with no phone of the set";
  const auto edge = std::find_if(questions.begin(), questions.end(),
                                 [](const ContextQuestion& q) { return q.name == "R_WordEdge"; });
  ASSERT_NE(edge, questions.end());
  EXPECT_TRUE(edge->Holds("M", "#"));
  EXPECT_FALSE(edge->Holds("#", "M"));
}

// Two-phone words of tones: "a" is 400 Hz, "c" 3100 Hz, and "b" is 1300 Hz except right
// after "a" in the same word, where it is 2200 Hz. Monophones have one "b" for both; the
// trees must give "a-b" states of its own.
constexpr int kRate = 16000;

TrainingUtterance ToneUtterance(std::mt19937& rng, std::vector<std::vector<int32_t>> words) {
  std::normal_distribution<double> noise(0.0, 60.0);
  std::uniform_int_distribution<int> toneMs(150, 220);
  std::vector<int16_t> samples;
  auto silence = [&](int ms) {
    for (int i = 0; i < ms * kRate / 1000; ++i) samples.push_back(static_cast<int16_t>(noise(rng)));
  };
  silence(300);
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) silence(60);
    for (size_t i = 0; i < words[w].size(); ++i) {
      const int p = words[w][i];
      const double hz = p == 0 ? 400.0 : p == 2 ? 3100.0 : (i > 0 && words[w][i - 1] == 0 ? 2200.0 : 1300.0);
      const int length = toneMs(rng) * kRate / 1000;
      for (int k = 0; k < length; ++k)
        samples.push_back(static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * k / kRate) + noise(rng)));
    }
  }
  silence(300);
  Waveform waveform;
  waveform.samples = samples;
  waveform.sampleCount = static_cast<int32_t>(samples.size());
  NormalizePeak(waveform.samples.data(), waveform.sampleCount);
  TrainingUtterance u;
  u.features = ComputeFeatures(waveform, true);
  u.words = std::move(words);
  return u;
}

const std::vector<std::string> kTonePhones = {"a", "b", "c"};

std::vector<TrainingUtterance> ToneCorpus() {
  const std::vector<std::vector<int32_t>> wordShapes = {{0, 1}, {2, 1}, {1, 0}, {1, 2}, {0, 2}, {2, 0}};
  std::mt19937 rng(11);
  std::vector<TrainingUtterance> corpus;
  for (int i = 0; i < 36; ++i)
    corpus.push_back(ToneUtterance(rng, {wordShapes[i % 6], wordShapes[(i / 6 + i) % 6]}));
  return corpus;
}

ContextTrainingOptions ToneOptions(int32_t threads) {
  ContextTrainingOptions options;
  options.training.mixtures = 2;
  options.training.backgroundMixtures = 2;
  options.training.flatIterations = 4;
  options.training.iterationsPerSplit = 2;
  options.training.threads = threads;
  options.tree.minGain = 100.0;
  options.tree.minOccupancy = 20.0;
  return options;
}

TEST(ContextModels, TrainingTiesStatesByContextAndNamesEveryContext) {
  const std::vector<std::string>& phones = kTonePhones;
  std::vector<TrainingUtterance> corpus = ToneCorpus();
  const ContextTrainingOptions options = ToneOptions(2);
  ContextTrainingReport report;
  std::vector<std::string> stages;
  const TrainerModelSet models = TrainContextModels(
      phones, corpus, options,
      [&](const std::string& stage, const IterationReport& r) {
        if (stages.empty() || stages.back() != stage) stages.push_back(stage);
        EXPECT_TRUE(std::isfinite(r.logLikelihoodPerFrame)) << stage;
      },
      report);
  EXPECT_EQ(stages, (std::vector<std::string>{"monophones", "untied", "tied"}));
  EXPECT_EQ(report.seenModels, 12);  // a+b a-b c+b c-b b+a b-a b+c b-c a+c a-c c+a c-a
  EXPECT_EQ(report.namedModels, 3 * 16 + 3);
  ASSERT_TRUE(CheckFinite(models));

  // The corpus now names the context models.
  EXPECT_EQ(models.hmms[corpus[0].words[0][1]].name, "a-b");

  const auto bytes = WriteAcousticModelFile(ToModelFile(models));
  ASSERT_TRUE(bytes);
  AcousticModelSet set;
  const Status parsed = ParseAcousticModel(set, *bytes);
  ASSERT_TRUE(parsed) << parsed.reason();
  std::map<std::string, int32_t> byName;
  for (size_t i = 0; i < set.models.size(); ++i) byName[std::string(HmmName(set.models[i]))] = static_cast<int32_t>(i);
  for (const std::string& left : {"#", "a", "b", "c"}) {
    for (const std::string& right : {"#", "a", "b", "c"}) {
      const std::vector<std::string> word = left == "#" && right == "#" ? std::vector<std::string>{"b"}
                                            : left == "#"                ? std::vector<std::string>{"b", right}
                                            : right == "#"               ? std::vector<std::string>{left, "b"}
                                                                         : std::vector<std::string>{left, "b", right};
      const std::string name = ContextModelNames(word)[left == "#" ? 0 : 1];
      EXPECT_TRUE(byName.count("\"" + name + "\"")) << name;
    }
  }
  const auto states = [&](const std::string& name) { return set.models[byName.at("\"" + name + "\"")].stateIndex; };
  // "b" after "a" sounds otherwise: its states are not those of "b" after "c". A context no
  // word had gets states of contexts that were seen.
  EXPECT_NE(states("a-b"), states("c-b"));
  std::set<int32_t> seenStates;
  for (const char* seen : {"a-b", "c-b", "b+a", "b+c"}) {
    for (int32_t s : states(seen)) seenStates.insert(s);
  }
  for (int32_t s : states("b-b+b")) EXPECT_TRUE(seenStates.count(s)) << s;
  // All the contexts of a phone share its transitions: one matrix per phone and special model.
  EXPECT_EQ(set.transitions.size(), 3u + 3u);
}

// The recipe's models must come out byte for byte the same on any machine: the trees and the
// cloning must not depend on the thread count either.
TEST(ContextModels, ModelFileIsTheSameWhateverTheThreadCount) {
  std::vector<std::vector<uint8_t>> files;
  for (int32_t threads : {1, 2, 3}) {
    std::vector<TrainingUtterance> corpus = ToneCorpus();
    ContextTrainingReport report;
    files.push_back(*WriteAcousticModelFile(
        ToModelFile(TrainContextModels(kTonePhones, corpus, ToneOptions(threads), nullptr, report))));
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
}

}  // namespace
}  // namespace pelutiko
