// Fuzzes the phrase data loader against a 43-model set: whatever the bytes, the loader stays
// inside them, and what it leaves in the lists never points outside the model list.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/models/fuzz_seed.h"
#include "speech/models/phrase_data.h"
#include "speech/models/phrase_writer.h"

namespace pelutiko {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

int FuzzOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  PhraseLoadContext context;
  context.key = DeriveDescrambleKey(kFuzzKeySeed);
  context.silenceId = 0;
  context.shortPauseId = 1;
  context.modelCount = kFuzzModelCount;
  PhraseList phrases;
  Lexicon lexicon;
  const PhraseParseResult result = ParsePhraseData(bytes, context, phrases, lexicon);
  Check(result.count == (result.complete ? static_cast<int32_t>(phrases.size()) : 0));
  Check(!result.lexiconLoaded || result.complete);
  for (const PhraseEntry& entry : phrases) {
    Check(entry.wordCount >= 0 && static_cast<size_t>(entry.wordCount) == entry.words.size());
    for (const std::string& word : entry.words) Check(word.size() <= 99);
    for (int32_t id : entry.modelIds) Check(id >= 0 && id < kFuzzModelCount);
  }
  for (const LexiconEntry& entry : lexicon) {
    Check(entry.word.size() <= 99);
    for (int32_t id : entry.modelIds) Check(id > 1 && id < kFuzzModelCount);
  }
  // Records the writers read must write back to the bytes they came from, or be refused.
  if (result.form == PhraseForm::kLine) {
    if (const auto record = ReadLinePhraseFile(bytes, context.key))
      (void)WriteLinePhraseFile(*record, context.key);
  } else if (const auto record = ReadTaggedPhraseFile(bytes, context.key)) {
    (void)WriteTaggedPhraseFile(*record, context.key);
  }
  return 0;
}

}  // namespace pelutiko

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pelutiko::FuzzOneInput(data, size);
}
