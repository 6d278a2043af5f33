// Writes the fuzzers' seed corpora: valid model files of both layouts and phrase files of
// both forms, made with the writers, and empties the folders that take the fuzzers' new
// inputs. Usage: make_seed_corpus MODEL_DIR PHRASE_DIR [SCRATCH_DIR...]
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/models/fuzz_seed.h"
#include "tests/models/model_fixtures.h"

namespace pelutiko {

int Main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_seed_corpus MODEL_DIR PHRASE_DIR [SCRATCH_DIR...]\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    std::filesystem::remove_all(argv[i]);
    std::filesystem::create_directories(argv[i]);
  }
  const std::filesystem::path models = argv[1];
  const std::filesystem::path phrases = argv[2];
  std::filesystem::create_directories(models);
  std::filesystem::create_directories(phrases);

  int n = 0;
  for (bool named : {true, false}) {
    for (auto [modelCount, stateCount, mixtures] :
         {std::tuple{3, 3, 1}, std::tuple{5, 7, 2}, std::tuple{8, 12, 3}}) {
      AcousticModelFile file = MakeModelFile(modelCount, stateCount, mixtures, named);
      WriteFileBytes(models / ("model" + std::to_string(n++) + ".dll"), *WriteAcousticModelFile(file));
    }
  }

  const DescrambleKey key = DeriveDescrambleKey(kFuzzKeySeed);
  n = 0;
  for (int32_t count : {1, 3, 8}) {
    WriteFileBytes(phrases / ("tagged" + std::to_string(n) + ".dat"),
                   *WriteTaggedPhraseFile(MakeTaggedPhrases(count, kFuzzModelCount), key));
    LinePhraseFile line = MakeLinePhrases(count, kFuzzModelCount);
    line.text = "\r\n" + line.text;
    line.endMarker = count == 3;
    WriteFileBytes(phrases / ("line" + std::to_string(n) + ".dat"), *WriteLinePhraseFile(line, key));
    ++n;
  }
  return 0;
}

}  // namespace pelutiko

int main(int argc, char** argv) { return pelutiko::Main(argc, argv); }
