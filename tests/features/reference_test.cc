// The whole front end against the independent numpy reference, on phrases spoken by
// different espeak-ng voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "speech/features/features.h"
#include "tests/features/speech_fixture.h"

namespace pelutiko {

namespace {

// Turns each line into one row of numbers. Reading a line stops at the first field that is not a
// number, so a malformed line gives a short row, which the width check in the test reports.
std::vector<std::vector<double>> ParseRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    double v = 0;
    while (fields >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

struct Utterance {
  const char* voice;
  const char* text;
};

TEST(ReferenceAgreementTest, SpokenPhrasesMatchTheNumpyReference) {
  const std::vector<Utterance> utterances = {
      {"en-us", "The cat is sleeping on the red chair."},
      {"en-gb-x-rp", "Can you count to ten with me?"},
      {"en-gb-scotland", "I like apples, bananas and oranges."},
      {"en-029", "Where is my yellow umbrella?"},
      {"en-us+f3", "Thank you, teacher. See you tomorrow!"},
  };
  // The folder outlives both passes of the loop, so the second pass, without mean subtraction,
  // reuses the recordings of the first.
  TempDir dir;
  for (const bool mean : {true, false}) {
    for (const Utterance& u : utterances) {
      SCOPED_TRACE(testing::Message() << u.voice << " mean " << mean);
      const auto wav = dir / (std::string(u.voice) + ".wav");
      // The voice alone names the file, so each utterance in the list needs a voice of its own; a
      // repeated one would silently reuse the earlier phrase.
      if (!std::filesystem::exists(wav)) {
        ASSERT_TRUE(SpeakToWav(u.voice, u.text, wav));
      }
      const FeatureMatrix ours = ComputeFeatures(LoadWaveform(wav), mean);
      std::vector<std::string> command = {"/usr/bin/python3", PELUTIKO_REFERENCE_SCRIPT, wav.string()};
      if (!mean) command.push_back("--no-mean");
      const ProgramResult reference = RunProgram(command);
      ASSERT_EQ(reference.exitCode, 0) << reference.err;
      const std::vector<std::vector<double>> expected = ParseRows(reference.out);
      // Keeps a nearly empty recording from passing. With 400-sample frames every 160 samples, 101
      // rows take 16400 samples, just over a second.
      ASSERT_GT(ours.rows, 100);
      ASSERT_EQ(expected.size(), size_t(ours.rows));

      // Agreement within 1e-4 of each column's spread over the utterance.
      for (int j = 0; j < kFeatureCount; ++j) {
        double low = expected[0][j], high = expected[0][j];
        for (const auto& row : expected) {
          ASSERT_EQ(row.size(), size_t(kFeatureCount));
          low = std::min(low, row[j]);
          high = std::max(high, row[j]);
        }
        // A column running from -5 to 15 may differ by 0.002. A column that never changes has a
        // tolerance of 0 and must match exactly.
        const double tolerance = 1e-4 * (high - low);
        double worst = 0;
        for (int t = 0; t < ours.rows; ++t) {
          worst = std::max(worst, std::abs(ours.Row(t)[j] - expected[t][j]));
        }
        EXPECT_LE(worst, tolerance) << "column " << j;
      }
    }
  }
}

}  // namespace

}  // namespace pelutiko
