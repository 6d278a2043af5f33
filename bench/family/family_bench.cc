// A parent saves a 4-phrase unit: the dictionary, models and picture library loaded once when the
// page opens (LoadResources), a search of the library (SearchPictures), then building the unit
// with its prompts, movies and pictures (MakeUnit) and writing it into the store (MakeAndSave). One
// word is not in the dictionary.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/family/bench_resources.h"
#include "family/family_store.h"
#include "family/unit_maker.h"

namespace pelutiko {
namespace {

const FamilyUnit kUnit{"第三周",
                       {{"Pikachu", "皮卡丘", "fluent-emoji-flat:high-voltage"},
                        {"dinosaur", "恐龙", "fluent-emoji-flat:sauropod"},
                        {"Good morning!", "早上好", "fluent-emoji-flat:sunrise"},
                        {"I like my rabbit", "我喜欢我的兔子", "fluent-emoji-flat:rabbit"}},
                       {}};

void BM_LoadResources(benchmark::State& state) {
  for (auto _ : state) {
    auto resources = LoadFamilyResources(BenchResourcePaths(), BenchKeySeed());
    if (!resources) state.SkipWithError(resources.reason().c_str());
    benchmark::DoNotOptimize(resources);
  }
}
BENCHMARK(BM_LoadResources)->Unit(benchmark::kMillisecond);

// One search of the picture library as the parent types: a Chinese keyword, and one English
// letter (the most matches).
void BM_SearchPictures(benchmark::State& state) {
  const auto resources = LoadFamilyResources(BenchResourcePaths(), BenchKeySeed());
  if (!resources) {
    state.SkipWithError(resources.reason().c_str());
    return;
  }
  const std::string query = state.range(0) == 0 ? "兔" : "a";
  for (auto _ : state) benchmark::DoNotOptimize(resources->pictures.Search(query));
}
BENCHMARK(BM_SearchPictures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MakeUnit(benchmark::State& state) {
  const auto resources = LoadFamilyResources(BenchResourcePaths(), BenchKeySeed());
  if (!resources) {
    state.SkipWithError(resources.reason().c_str());
    return;
  }
  for (auto _ : state) {
    auto files = MakeFamilyUnit(kUnit, *resources);
    if (!files) state.SkipWithError(files.problem().detail.c_str());
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_MakeUnit)->Unit(benchmark::kMillisecond);

void BM_MakeAndSave(benchmark::State& state) {
  const auto resources = LoadFamilyResources(BenchResourcePaths(), BenchKeySeed());
  if (!resources) {
    state.SkipWithError(resources.reason().c_str());
    return;
  }
  const auto folder = std::filesystem::temp_directory_path() / ("family-bench-" + std::to_string(::getpid()));
  FamilyStore store(folder / "units");
  for (auto _ : state) {
    auto files = MakeFamilyUnit(kUnit, *resources);
    if (!files) state.SkipWithError(files.problem().detail.c_str());
    auto saved = store.Save(*files, 1);
    if (!saved) state.SkipWithError(saved.problem().detail.c_str());
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MakeAndSave)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelutiko

BENCHMARK_MAIN();
