// What the program does when the family page opens, before the page draws anything: the user's
// units read from the store (each unit.json and the copies of its pictures) and told to the page
// as one JSON variable ("familyUnits", FamilyUnitsJson). BM_OpenFamilyPageList/<n> with n units of
// four phrases with pictures of the library saved, made once before the timing as the parent's
// page makes them. The page's own load and drawing are measured in the running program by
// bench/family/family_page_load.mjs (docs/performance.md).
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/family/bench_resources.h"
#include "family/family_store.h"
#include "family/page/family_page.h"
#include "family/unit_maker.h"

namespace pelutiko {
namespace {

// Unit k: four of these, from the k-th on, as a week's words.
const FamilyEntry kWords[] = {{"apple", "苹果", "fluent-emoji-flat:red-apple"},
                              {"banana", "香蕉", "fluent-emoji-flat:banana"},
                              {"cat", "猫", "fluent-emoji-flat:cat"},
                              {"dog", "狗", "fluent-emoji-flat:dog"},
                              {"rabbit", "兔子", "fluent-emoji-flat:rabbit"},
                              {"Good morning!", "早上好", "fluent-emoji-flat:sunrise"},
                              {"ruler", "尺子", "fluent-emoji-flat:straight-ruler"},
                              {"bus", "公共汽车", "fluent-emoji-flat:bus"}};

void BM_OpenFamilyPageList(benchmark::State& state) {
  const auto resources = LoadFamilyResources(BenchResourcePaths(), BenchKeySeed());
  if (!resources) {
    state.SkipWithError(resources.reason().c_str());
    return;
  }
  const auto folder = std::filesystem::temp_directory_path() / ("family-page-bench-" + std::to_string(::getpid()));
  FamilyStore store(folder / "units");
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  for (int64_t k = 0; k < state.range(0); ++k) {
    FamilyUnit unit{"第" + std::to_string(k + 1) + "周", {}, {}};
    for (size_t i = 0; i < 4; ++i) unit.entries.push_back(kWords[(k + 2 * i) % kWordCount]);
    auto files = MakeFamilyUnit(unit, *resources);
    auto saved = files ? store.Save(*files) : Outcome<int32_t>(files.problem());
    if (!saved) {
      state.SkipWithError(saved.problem().detail.c_str());
      std::filesystem::remove_all(folder);
      return;
    }
  }
  qsizetype size = 0;
  for (auto _ : state) {
    const QString json = FamilyUnitsJson(store);
    size = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_kB"] = static_cast<double>(size) / 1000;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenFamilyPageList)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelutiko

BENCHMARK_MAIN();
