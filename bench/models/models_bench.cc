// Loading a unit's files: a model set of 43 five-state models over 129 states of 8 mixtures
// (about 330 KB) and 30 phrases in each phrase form.
#include <benchmark/benchmark.h>

#include "speech/engine/speech_engine.h"
#include "tests/models/model_fixtures.h"

namespace pelutiko {

namespace {

// Used both to derive the key the phrase files are written with and as the seed given to
// SpeechInit, so writer and engine work from one value.
constexpr int32_t kSeed = 424242;

// Members are initialised in declaration order, so folder has to stay above the three paths built
// from it.
struct UnitFiles {
  TempDir folder;
  std::string model = (folder / "unit1.dll").string();
  std::string tagged = (folder / "unit1.dat").string();
  std::string line = (folder / "unit2.dat").string();
  std::vector<uint8_t> modelBytes;

  UnitFiles() {
    // The bytes are kept after writing because the parse benchmark reads them directly and the
    // load benchmark needs their size for its throughput.
    modelBytes = *WriteAcousticModelFile(MakeModelFile(43, 129, 8, true));
    WriteFileBytes(model, modelBytes);
    const DescrambleKey key = DeriveDescrambleKey(kSeed);
    WriteFileBytes(tagged, *WriteTaggedPhraseFile(MakeTaggedPhrases(30, 43), key));
    WriteFileBytes(line, *WriteLinePhraseFile(MakeLinePhrases(30, 43), key));
  }
};

// Builds the files on the first call and returns the same object afterwards, so the cases in one
// process share one set.
UnitFiles& Files() {
  static UnitFiles files;
  return files;
}

void BM_LoadAcousticModel(benchmark::State& state) {
  AcousticModelSet set;
  for (auto _ : state) {
    if (!LoadAcousticModel(set, Files().model.c_str())) state.SkipWithError("model did not load");
    benchmark::DoNotOptimize(set.states.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Files().modelBytes.size()));
}
BENCHMARK(BM_LoadAcousticModel)->Unit(benchmark::kMicrosecond);

void BM_ParseAcousticModelInMemory(benchmark::State& state) {
  AcousticModelSet set;
  for (auto _ : state) {
    if (!ParseAcousticModel(set, Files().modelBytes)) state.SkipWithError("model did not parse");
    benchmark::DoNotOptimize(set.states.data());
  }
}
BENCHMARK(BM_ParseAcousticModelInMemory)->Unit(benchmark::kMicrosecond);

// What "Practice" does for a unit: init, thresholds, phrases, then the reset at "closeAll".
void BM_LoadUnit(benchmark::State& state) {
  // Argument 0 picks the tagged file and 1 the line file; both hold 30 phrases, the count checked
  // below.
  const std::string& phrases = state.range(0) == 0 ? Files().tagged : Files().line;
  for (auto _ : state) {
    if (SpeechInit(Files().model.c_str(), "", kSeed) != 0) state.SkipWithError("init failed");
    SpeechSetThresholds(0.6f, 0.5f);
    if (SpeechLoadPhrases(phrases.c_str()) != 30) state.SkipWithError("phrases failed");
    SpeechReset();
  }
}
BENCHMARK(BM_LoadUnit)->Arg(0)->Arg(1)->ArgName("line")->Unit(benchmark::kMicrosecond);

void BM_SpeechLoadPhrases(benchmark::State& state) {
  // Kept ahead of the loop so that only phrase loading is timed. No reset comes between passes,
  // yet each must return 30, so a load has to replace the earlier phrases.
  SpeechInit(Files().model.c_str(), "", kSeed);
  const std::string& phrases = state.range(0) == 0 ? Files().tagged : Files().line;
  for (auto _ : state) {
    if (SpeechLoadPhrases(phrases.c_str()) != 30) state.SkipWithError("phrases failed");
  }
  SpeechReset();
}
BENCHMARK(BM_SpeechLoadPhrases)->Arg(0)->Arg(1)->ArgName("line")->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace pelutiko

BENCHMARK_MAIN();
