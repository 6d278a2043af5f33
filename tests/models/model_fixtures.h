#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/models/acoustic_model_writer.h"
#include "speech/models/phrase_writer.h"
#include "tests/temp_dir.h"

namespace pelutiko {

// Course files for tests, benchmarks and fuzz seeds, made with the writers.

// `modelCount` models over `stateCount` states of `mixtures` components and one transition
// matrix per model. Model i uses states (3i, 3i+1, 3i+2) mod stateCount. In the named layout
// models 0, 1, 2 are "sil", "sp", "bghmm" and the others "m<i>"; the unnamed trailer holds
// 0, 1, 2. Values are deterministic and differ per state, component and dimension.
AcousticModelFile MakeModelFile(int32_t modelCount, int32_t stateCount, int32_t mixtures, bool named);

// The usual left-to-right transition probabilities of a five-state HMM.
ModelFileTransition LeftToRightTransition();

// A tagged file record with `phraseCount` phrases of a few words and a lexicon of those
// words whose ids lie in 0..modelCount-1 (silence 0 and short pause 1 included).
TaggedPhraseFile MakeTaggedPhrases(int32_t phraseCount, int32_t modelCount);
// A line-form record with `phraseCount` lines and one record per line.
LinePhraseFile MakeLinePhrases(int32_t phraseCount, int32_t modelCount);

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace pelutiko
