/*
 * Builds small acoustic model and phrase records for tests out of counts and index arithmetic
 * alone, so equal arguments give equal data. The phrase builders draw on one shared word list and
 * reduce computed model ids modulo the model count, which keeps them in range but needs a non-zero
 * count. The records are plain structures: a caller may change them, hands them to a writer for
 * the file's bytes, and moves those bytes to and from disk with the two helpers at the end.
 */
#include "tests/models/model_fixtures.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace pelutiko {

ModelFileTransition LeftToRightTransition() {
  ModelFileTransition t;
  // States are numbered from 1 here and stored row by row in a 5 by 5 matrix: at(2, 3) is index 1
  // * 5 + 2 = 7.
  auto at = [&t](int from, int to) -> float& { return t.probabilities[(from - 1) * 5 + (to - 1)]; };
  at(1, 2) = 1.0f;
  at(2, 2) = 0.6f;
  at(2, 3) = 0.4f;
  at(3, 3) = 0.7f;
  at(3, 4) = 0.3f;
  at(4, 4) = 0.5f;
  at(4, 5) = 0.5f;
  return t;
}

AcousticModelFile MakeModelFile(int32_t modelCount, int32_t stateCount, int32_t mixtures, bool named) {
  AcousticModelFile file;
  file.named = named;
  for (int32_t i = 0; i < modelCount; ++i) {
    ModelFileTransition t = LeftToRightTransition();
    MakeModelName("trans" + std::to_string(i), t.label);
    file.transitions.push_back(t);
  }
  for (int32_t s = 0; s < stateCount; ++s) {
    ModelFileState state;
    MakeModelName("state" + std::to_string(s), state.label);
    for (int32_t m = 0; m < mixtures; ++m) {
      state.weights.push_back(1.0f / static_cast<float>(mixtures));
      state.gconsts.push_back(70.0f + 0.25f * static_cast<float>(m + s));
      for (int32_t d = 0; d < kModelDimension; ++d) {
        state.means.push_back(0.01f * static_cast<float>(s) - 0.1f * static_cast<float>(m) +
                              0.001f * static_cast<float>(d));
        // The indices start at 0, so a variance is at least 0.5 and can be divided by.
        state.variances.push_back(0.5f + 0.01f * static_cast<float>(d + m + s));
      }
    }
    file.states.push_back(std::move(state));
  }
  static const char* const kSpecial[] = {"\"sil\"", "\"sp\"", "\"bghmm\""};
  for (int32_t i = 0; i < modelCount; ++i) {
    ModelFileModel model;
    if (named) MakeModelName(i < 3 ? kSpecial[i] : "\"m" + std::to_string(i) + "\"", model.name);
    // Five states give model 3 the states 9, 10, 11 mod 5 = 4, 0, 1; the test for zero states
    // avoids a modulo by zero.
    for (int32_t k = 0; k < 3; ++k) model.stateIndex[k] = stateCount > 0 ? (3 * i + k) % stateCount : 0;
    model.transitionIndex = i;
    file.models.push_back(model);
  }
  file.silenceId = 0;
  file.shortPauseId = 1;
  file.backgroundId = 2;
  return file;
}

namespace {
// The tenth word has an underscore and is reached by the line form alone, since the tagged form
// stops at nine.
const char* const kWords[] = {"i", "am", "a", "big", "cat", "hello", "red", "apple", "my", "ice_cream"};
}

TaggedPhraseFile MakeTaggedPhrases(int32_t phraseCount, int32_t modelCount) {
  TaggedPhraseFile file;
  for (int32_t p = 0; p < phraseCount; ++p) {
    std::vector<std::string> words;
    for (int32_t w = 0; w <= p % 4; ++w) words.push_back(kWords[(p + w) % 9]);
    file.phrases.push_back(words);
  }
  for (int32_t w = 0; w < 9; ++w) {
    LexiconEntry entry;
    entry.word = kWords[w];
    entry.modelIds = {0, 3 % modelCount, (4 + w) % modelCount, 1, (5 + 2 * w) % modelCount};
    file.lexicon.push_back(entry);
  }
  return file;
}

LinePhraseFile MakeLinePhrases(int32_t phraseCount, int32_t modelCount) {
  LinePhraseFile file;
  std::vector<std::string> lines;
  for (int32_t p = 0; p < phraseCount; ++p) {
    LinePhraseRecord record;
    std::string line;
    for (int32_t w = 0; w <= p % 4; ++w) {
      const std::string word = kWords[(p + w) % 10];
      record.words.push_back(word);
      record.wordValues.push_back(100 + w);
      line += (w == 0 ? "" : " ") + word;
      // A 1 goes between words: with 40 models, phrase 1 gets the ids 4 5, then 1, then 5 7.
      if (w > 0) record.modelIds.push_back(1);
      record.modelIds.push_back((3 + p + w) % modelCount);
      record.modelIds.push_back((4 + p + 2 * w) % modelCount);
    }
    lines.push_back(line + ".");
    file.records.push_back(record);
  }
  file.text = JoinPhraseLines(lines);
  return file;
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace pelutiko
