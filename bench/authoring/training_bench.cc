// Training speed. TrainingPass: one Baum-Welch pass (statistics of every utterance, summed)
// over a synthetic corpus shaped like the demo course's (sentences of 3 to 8 words of 2 to 5
// phones, about 250 frames each) with the demo's model inventory (39 phones, 4 mixtures,
// background 8). Its time per frame times the demo's frames and passes gives the demo's
// training time from ready features (the recipe's own timing is in course/work/times.txt).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tools/authoring/hmm_training.h"

namespace pelutiko {
namespace {

std::vector<TrainingUtterance> SyntheticCorpus(int count, int phones) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_int_distribution<int> words(3, 8), length(2, 5), phone(0, phones - 1), frames(180, 320);
  std::vector<TrainingUtterance> corpus(count);
  for (TrainingUtterance& u : corpus) {
    const int w = words(rng);
    for (int i = 0; i < w; ++i) {
      std::vector<int32_t> word;
      for (int p = length(rng); p > 0; --p) word.push_back(phone(rng));
      u.words.push_back(word);
    }
    u.features.Create(frames(rng), kTrainDimension);
    for (float& v : u.features.values) v = noise(rng);
  }
  return corpus;
}

void TrainingPass(benchmark::State& state) {
  std::vector<std::string> phones;
  for (int i = 0; i < 39; ++i) phones.push_back("P" + std::to_string(i));
  const std::vector<TrainingUtterance> corpus = SyntheticCorpus(200, 39);
  TrainingOptions options;
  options.threads = static_cast<int32_t>(state.range(0));
  options.flatIterations = 0;
  options.iterationsPerSplit = 0;
  TrainerModelSet models = FlatStartModels(phones, corpus, options);
  TrainModels(models, corpus, options, nullptr);  // splits to 4 (background 8) without re-estimating
  int64_t frames = 0;
  for (auto _ : state) frames += ScoreCorpus(models, corpus, options.threads).frames;
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(TrainingPass)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelutiko

BENCHMARK_MAIN();
