// make_tool_corpus FOLDER: writes recordings (espeak-ng), model files and unit files for
// compare_tool_output.sh, which runs two builds of pelutiko-tool over them.
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/features/speech_fixture.h"
#include "tests/models/model_fixtures.h"
#include "tests/recognition/speech_models.h"

namespace pelutiko {

namespace {

constexpr int32_t kSeed = 13579;
// 0.3 seconds at 16000 samples per second, added at both ends.
constexpr int32_t kPadding = 4800;

std::vector<int16_t> Padded(const std::vector<int16_t>& speech) {
  // Low constant values stand for silence. They differ between head and tail but stay far below
  // speech level.
  std::vector<int16_t> samples(kPadding, 3);
  samples.insert(samples.end(), speech.begin(), speech.end());
  samples.insert(samples.end(), kPadding, -2);
  return samples;
}

bool Speak(const std::filesystem::path& folder, const std::string& name, const std::string& voice,
           const std::string& text, std::vector<int16_t>& samples) {
  TempDir scratch;
  if (!SpeakToWav(voice, text, scratch / "spoken.wav")) return false;
  // The caller gets the padded samples, the same ones written to the file, so models estimated
  // from them fit the recording frame by frame.
  samples = Padded(LoadWaveform(scratch / "spoken.wav").samples);
  return WriteWav(folder / name, samples, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);  // WAV, PCM 16
}

int Run(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<int16_t> a, b, c;
  // The first failure stops the chain, so later recordings are not attempted and no models are
  // written.
  if (!Speak(folder, "a.wav", "en", "hello world", a) ||
      !Speak(folder, "b.wav", "en-us", "the cat sat on a mat", b) ||
      !Speak(folder, "c.wav", "en-gb",
             "Once upon a time a little rabbit lived in a green field near the river and every morning he "
             "ran to the water",
             c)) {
    std::fprintf(stderr, "espeak-ng or sox failed\n");
    return 1;
  }
  std::vector<int16_t> quiet(a);
  // Division truncates toward zero, so the padding of 3 and -2 becomes plain 0 here.
  for (int16_t& sample : quiet) sample = static_cast<int16_t>(sample / 8);
  WriteWav(folder / "quiet.wav", quiet, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // 1500 samples are fewer than the 1600 NormalizePeak asks for. The range always exists, as the
  // padding alone makes the recording 9600 samples long.
  WriteWav(folder / "short.wav", std::vector<int16_t>(a.begin() + kPadding, a.begin() + kPadding + 1500),
           16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  // A unit made from the recordings: line form and tagged form over the same model.
  const FeatureMatrix fa = EvaluationFeatures(a);
  const FeatureMatrix fb = EvaluationFeatures(b);
  // With 160 samples to a frame the padding spans 30 frames. Silence uses the first 28, and speech
  // starts at silence + 2 = 30, which keeps frames near the border out of the silence model.
  const int32_t silence = kPadding / 160 - 2;
  ModelBuilder builder(fa, 0, silence, 12);
  // The builder already holds models 0 to 2, so p receives ids 3 to 8 and q 9 to 14.
  const std::vector<int32_t> p = builder.AddPhones(fa, silence + 2, fa.rows - silence - 2, 6, 4, "p");
  const std::vector<int32_t> q = builder.AddPhones(fb, silence + 2, fb.rows - silence - 2, 6, 4, "q");
  WriteFileBytes(folder / "unit.dll", builder.Bytes());
  const DescrambleKey key = DeriveDescrambleKey(kSeed);
  // Phones of "the cat" in reverse order supply competing phrases that use real models but fit the
  // recording badly.
  const std::vector<int32_t> reversed(q.rbegin(), q.rend());
  LinePhraseFile line;
  // Text lines and records pair up by position, so both lists need the same order and length.
  line.text = JoinPhraseLines({"hello world", "the cat", "cat the", "mat mat"});
  line.records = {TwoWordRecord({"hello", "world"}, p), TwoWordRecord({"the", "cat"}, q),
                  TwoWordRecord({"cat", "the"}, reversed), TwoWordRecord({"mat", "mat"}, reversed)};
  WriteFileBytes(folder / "unit-line.dat", *WriteLinePhraseFile(line, key));
  TaggedPhraseFile tagged;
  tagged.phrases = {{"hello", "world"}, {"the", "cat"}, {"cat", "the"}, {"world", "hello"}};
  // "world" has two entries, the second with a short pause in place of its middle phone, so the
  // corpus covers a word with more than one pronunciation.
  tagged.lexicon = {{"hello", {p[0], p[1], p[2]}},
                    {"world", {p[3], p[4], p[5]}},
                    {"world", {p[3], ModelBuilder::kShortPause, p[5]}},
                    {"the", {q[0], q[1], q[2]}},
                    {"cat", {q[3], q[4], q[5]}}};
  WriteFileBytes(folder / "unit-tagged.dat", *WriteTaggedPhraseFile(tagged, key));

  // Model and phrase files of the fixtures, in both layouts, and a damaged model.
  WriteFileBytes(folder / "named.dll", *WriteAcousticModelFile(MakeModelFile(10, 12, 2, true)));
  WriteFileBytes(folder / "unnamed.dll", *WriteAcousticModelFile(MakeModelFile(6, 6, 1, false)));
  WriteFileBytes(folder / "named-tagged.dat", *WriteTaggedPhraseFile(MakeTaggedPhrases(6, 10), key));
  WriteFileBytes(folder / "named-line.dat", *WriteLinePhraseFile(MakeLinePhrases(4, 10), key));
  std::vector<uint8_t> damaged = builder.Bytes();
  // Half the bytes are cut off, so the file starts like a valid model and ends early.
  damaged.resize(damaged.size() / 2);
  WriteFileBytes(folder / "damaged.dll", damaged);
  // The seed behind the phrase files' key goes to standard output, while errors go to standard
  // error, so a script can capture the number alone.
  std::printf("%d\n", kSeed);
  return 0;
}

}  // namespace

}  // namespace pelutiko

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tool_corpus FOLDER\n");
    // Wrong usage exits with 2, while a failed recording makes Run return 1.
    return 2;
  }
  return pelutiko::Run(argv[1]);
}
