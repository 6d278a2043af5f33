/*
 * Builds a repeatable speech unit on disk and loads it into the engine. Synthesised speech is
 * stretched or cut to a fixed length, and the phone models are made from that same recording;
 * their ids then spell the words of a generated lexicon and phrase list. The folder has to be
 * written before it can be read or loaded, and writing and loading share kBenchSeed for the phrase
 * key.
 */
#include "bench/recognition/bench_unit.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "speech/engine/speech_engine.h"
#include "speech/models/phrase_writer.h"
#include "tests/features/speech_fixture.h"
#include "tests/models/model_fixtures.h"
#include "tests/recognition/speech_models.h"

namespace pelutiko {

namespace {

constexpr int32_t kPhones = 40;
constexpr size_t kSamples = 320000;

const char kText[] =
    "Once upon a time a little rabbit lived in a green field near the river. Every morning he ran to the "
    "water to drink and to look at the fish. One day he met a tall bird with long legs, and they talked "
    "about the weather, the trees and the clouds in the sky. The bird told him about the sea far away, "
    "where the sand is warm and the waves are loud. The rabbit wanted to see it, so they walked together "
    "for many days, singing songs and counting the stars at night.";

}  // namespace

bool WriteBenchUnit(const std::filesystem::path& folder) {
  const auto wav = folder / "speech.wav";
  if (!SpeakToWav("en", kText, wav)) return false;
  const std::vector<int16_t> spoken = LoadWaveform(wav).samples;
  std::vector<int16_t> speech;
  // The index wraps, so short speech repeats and long speech is cut. With 200000 spoken samples,
  // sample 200000 is spoken[0] again and the last one is spoken[119999].
  for (size_t i = 0; speech.size() < kSamples; ++i) speech.push_back(spoken[i % spoken.size()]);
  std::ofstream(folder / "speech.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(speech.data()), static_cast<std::streamsize>(speech.size() * 2));

  // Models from the features of the whole recording: 40 phones over consecutive parts.
  const FeatureMatrix features = EvaluationFeatures(speech);
  ModelBuilder builder(features, 0, 20, 32);
  const std::vector<int32_t> phones = builder.AddPhones(features, 0, features.rows, kPhones, 8, "ph");
  WriteFileBytes(folder / "unit.dll", builder.Bytes());

  // Ten phrases of 4 to 8 words over a lexicon of 30 words of 2 to 5 phones; every third
  // word has a second pronunciation.
  TaggedPhraseFile phrases;
  // A fixed start gives the same lexicon and phrases on every run. An added or moved call to next
  // changes everything drawn after it.
  uint32_t random = 2024;
  // Returns 0 to n - 1 from the upper 16 bits; the unsigned product wraps at 32 bits. The first
  // draw gives 2012, and 2012 % 4 is 0, so word0 starts with a two-phone pronunciation.
  auto next = [&](uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 16) % n;
  };
  for (int32_t w = 0; w < 30; ++w) {
    const std::string word = "word" + std::to_string(w);
    // A second pronunciation is a separate entry under the same word: words 0, 3, up to 27 have
    // two, which makes 40 entries.
    for (int32_t alt = 0; alt < (w % 3 == 0 ? 2 : 1); ++alt) {
      LexiconEntry entry{word, {}};
      const uint32_t length = 2 + next(4);
      for (uint32_t k = 0; k < length; ++k) entry.modelIds.push_back(phones[next(kPhones)]);
      phrases.lexicon.push_back(entry);
    }
  }
  for (int32_t p = 0; p < 10; ++p) {
    std::vector<std::string> words;
    const uint32_t count = 4 + next(5);
    for (uint32_t k = 0; k < count; ++k) words.push_back("word" + std::to_string(next(30)));
    phrases.phrases.push_back(words);
  }
  WriteFileBytes(folder / "unit.dat", *WriteTaggedPhraseFile(phrases, DeriveDescrambleKey(kBenchSeed)));
  return true;
}

// The sample count comes from the file size, two bytes each; a file that cannot be opened gives an
// empty vector.
std::vector<int16_t> ReadBenchSpeech(const std::filesystem::path& folder) {
  std::ifstream in(folder / "speech.raw", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> speech(bytes.size() / 2);
  std::copy_n(bytes.data(), speech.size() * 2, reinterpret_cast<char*>(speech.data()));
  return speech;
}

bool LoadBenchUnit(const std::filesystem::path& folder) {
  if (SpeechInit((folder / "unit.dll").c_str(), "", kBenchSeed) != 0) return false;
  SpeechSetThresholds(0.6f, 0.5f);
  // Must equal the number of phrases WriteBenchUnit generates.
  return SpeechLoadPhrases((folder / "unit.dat").c_str()) == 10;
}

}  // namespace pelutiko
