/*
 * Checks the reading, writing and loading of acoustic model files. Typically a test takes a small
 * file from MakeModelFile, changes a field, turns it into bytes with Bytes and parses these, so
 * the writer's layout and the parser's are tested against each other. A file is a 12-byte header
 * with three counts, then 120-byte transition matrices, state records whose size depends on their
 * mixture count, and the model records, followed in the unnamed layout by three ids. Tests of
 * damaged files patch the bytes at offsets worked out from this layout.
 */
#include "speech/models/acoustic_model.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "speech/models/acoustic_model_writer.h"
#include "tests/models/model_fixtures.h"

namespace pelutiko {

namespace {

// A failed write is reported with its reason and gives an empty vector, so the calling test goes
// on with an empty file.
std::vector<uint8_t> Bytes(const AcousticModelFile& file) {
  auto bytes = WriteAcousticModelFile(file);
  EXPECT_TRUE(bytes.ok()) << bytes.reason();
  return bytes.ok() ? *bytes : std::vector<uint8_t>{};
}

// ParseAcousticModel with its reason in `reason`.
bool Parse(AcousticModelSet& set, std::span<const uint8_t> bytes, std::string& reason) {
  const Status parsed = ParseAcousticModel(set, bytes);
  reason = parsed.reason();
  return parsed.ok();
}

// Lowest byte first, as the file stores its numbers. The change to unsigned keeps the shifts of a
// negative value simple: -1 becomes four bytes of 0xff. at() throws if a test's offset is outside
// the bytes.
void PutInt32(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(bits >> (8 * i));
}

TEST(AcousticModelTest, TransitionProbabilitiesBecomeLogarithmsAtLoad) {
  struct Case {
    float probability;
    float expected;
  };
  // Zero, negative and NaN entries have no usable logarithm and become -1e10. A small positive
  // value is not cut off: 1e-30 gives about -69.08.
  const Case cases[] = {
      {0.0f, -1e10f},
      {1.0f, 0.0f},
      {0.5f, -0.69314718f},
      {-0.25f, -1e10f},
      {std::numeric_limits<float>::quiet_NaN(), -1e10f},
      {1e-30f, static_cast<float>(std::log(1e-30))},
  };
  AcousticModelFile file = MakeModelFile(3, 3, 1, true);
  // The cases fill the matrix row by row, five to a row: the sixth, i = 5, is read back at row 1,
  // column 0.
  for (size_t i = 0; i < std::size(cases); ++i) file.transitions[0].probabilities[i] = cases[i].probability;
  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, Bytes(file)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.transitions[0].logProb[i / 5][i % 5], cases[i].expected);
  }
  // Entry (from 3, to 4) of the left-to-right matrix: row 2, column 3.
  EXPECT_EQ(set.transitions[1].logProb[2][3], static_cast<float>(std::log(static_cast<double>(0.3f))));
  EXPECT_EQ(set.transitions[1].logProb[4][4], -1e10f);
}

TEST(AcousticModelTest, NamedLayoutFindsSpecialModelsByName) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, const char*>> names;  // position, name
    int32_t silence, shortPause, background;
  };
  // The quotes are part of the stored names, so sil without them does not match, nor does "SIL".
  // When "bghmm" is absent the background falls back to the silence model, as in 2, 5, 2.
  const Case cases[] = {
      {"positions 4, 0, 7", {{4, "\"sil\""}, {0, "\"sp\""}, {7, "\"bghmm\""}}, 4, 0, 7},
      {"no background name", {{2, "\"sil\""}, {5, "\"sp\""}}, 2, 5, 2},
      {"later equal name wins", {{1, "\"sil\""}, {3, "\"sp\""}, {6, "\"sil\""}, {8, "\"bghmm\""}}, 6, 3, 8},
      {"comparison is exact",
       {{1, "\"sil\""}, {2, "\"sp\""}, {3, "\"SIL\""}, {4, "sil"}, {5, "\"bghmm"}},
       1,
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcousticModelFile file = MakeModelFile(10, 6, 2, true);
    // The fixture already names its first models "sil" and "sp"; they are renamed first, or they
    // would be found beside the names of the case.
    for (auto& model : file.models) MakeModelName("\"x\"", model.name);
    for (const auto& [position, name] : c.names) MakeModelName(name, file.models[position].name);
    AcousticModelSet set;
    ASSERT_TRUE(ParseAcousticModel(set, Bytes(file)));
    EXPECT_TRUE(set.hasNames);
    EXPECT_EQ(set.silenceId, c.silence);
    EXPECT_EQ(set.shortPauseId, c.shortPause);
    EXPECT_EQ(set.backgroundId, c.background);
  }
}

TEST(AcousticModelTest, NameOfTwentyBytesHasNoTerminator) {
  AcousticModelFile file = MakeModelFile(4, 4, 1, true);
  // Fills the name with no zero byte to stop at, so HmmName must end at the twentieth byte.
  std::memset(file.models[3].name.data(), 'a', 20);
  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, Bytes(file)));
  EXPECT_EQ(HmmName(set.models[3]), std::string(20, 'a'));
  EXPECT_EQ(HmmName(set.models[0]), "\"sil\"");
}

TEST(AcousticModelTest, UnnamedLayoutIsChosenByANonZeroLastByte) {
  AcousticModelFile file = MakeModelFile(5, 5, 1, false);
  file.silenceId = 2;
  file.shortPauseId = 1;
  file.backgroundId = 3;
  // The trailer ends with backgroundId's zero high byte, so the writer adds one byte of 1.
  std::vector<uint8_t> bytes = Bytes(file);
  ASSERT_EQ(bytes.back(), 1);
  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, bytes));
  EXPECT_FALSE(set.hasNames);
  EXPECT_EQ(set.silenceId, 2);
  EXPECT_EQ(set.shortPauseId, 1);
  EXPECT_EQ(set.backgroundId, 3);
  for (const HmmDefinition& model : set.models) EXPECT_EQ(HmmName(model), "");

  // Without the extra byte the model records are read in the named layout (36 bytes each),
  // for which the file is too short.
  bytes.pop_back();
  std::string reason;
  EXPECT_FALSE(Parse(set, bytes, reason));
  // The layout is chosen before the model records are read, so hasNames is already true when the
  // parse fails, while the lists are emptied.
  EXPECT_TRUE(set.hasNames);
  EXPECT_NE(reason.find("model records"), std::string::npos) << reason;
  EXPECT_TRUE(set.models.empty());
}

TEST(AcousticModelTest, UnnamedTrailerWithNonZeroHighByteNeedsNoExtraByte) {
  AcousticModelFile file = MakeModelFile(3, 3, 1, false);
  file.tail = {};
  // Stored lowest byte first as 2, 0, 0, 1, so the file itself ends in a non-zero byte and selects
  // the unnamed layout.
  file.backgroundId = 0x01000002;  // outside the models: read, then refused
  const std::vector<uint8_t> bytes = Bytes(file);
  // Reading the record does not check the ids against the model count; ParseAcousticModel does.
  const auto record = ReadAcousticModelFile(bytes);
  ASSERT_TRUE(record.ok());
  EXPECT_FALSE(record->named);
  EXPECT_TRUE(record->tail.empty());
  AcousticModelSet set;
  std::string reason;
  EXPECT_FALSE(Parse(set, bytes, reason));
  EXPECT_NE(reason.find("background"), std::string::npos) << reason;
}

TEST(AcousticModelTest, StateRecordsInterleaveMeansAndVariances) {
  AcousticModelFile one = MakeModelFile(3, 3, 1, true);
  AcousticModelFile two = one;
  two.states[1] = MakeModelFile(3, 3, 2, true).states[1];
  // A state record with M = 2 takes 20 + 4 + 8 + 8 + 624 = 664 bytes, 320 more than M = 1.
  EXPECT_EQ(Bytes(two).size() - Bytes(one).size(), 664u - 344u);

  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, Bytes(two)));
  const StateDistribution& state = set.states[1];
  const ModelFileState& stored = two.states[1];
  ASSERT_EQ(state.mixtureCount, 2);
  EXPECT_EQ(state.weights, stored.weights);
  EXPECT_EQ(state.gconsts, stored.gconsts);
  EXPECT_EQ(state.means, stored.means);
  EXPECT_EQ(state.variances, stored.variances);
  // The means of both components lie in one array, 39 per component: the last value of component 1
  // is at 77, and its first variance at 39 of the other array.
  EXPECT_EQ(state.Mean(1)[38], stored.means[2 * 39 - 1]);
  EXPECT_EQ(state.Variance(1)[0], stored.variances[39]);

  // In the file the first component's dimension 0 is mean then variance, after the label,
  // M, two weights and two gconsts.
  const std::vector<uint8_t> bytes = Bytes(two);
  // 12 + 360 + 344 = 716 is the start of state 1, behind the header, three matrices and state 0.
  // The first mean is then at 740 and its variance at 744.
  const size_t stateStart = 12 + 3 * 120 + 344;
  float mean0 = 0.0f;
  float variance0 = 0.0f;
  std::memcpy(&mean0, bytes.data() + stateStart + 20 + 4 + 16, 4);
  std::memcpy(&variance0, bytes.data() + stateStart + 20 + 4 + 16 + 4, 4);
  EXPECT_EQ(mean0, stored.means[0]);
  EXPECT_EQ(variance0, stored.variances[0]);
}

TEST(AcousticModelTest, ModelRecordsKeepTheirIndices) {
  AcousticModelFile file = MakeModelFile(6, 7, 1, true);
  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, Bytes(file)));
  ASSERT_EQ(set.models.size(), 6u);
  ASSERT_EQ(set.states.size(), 7u);
  ASSERT_EQ(set.transitions.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(set.models[i].stateIndex, file.models[i].stateIndex);
    EXPECT_EQ(set.models[i].transitionIndex, file.models[i].transitionIndex);
  }
}

// Files that are damaged or hostile must be refused without reading outside the buffer
// and leave the lists empty.
TEST(AcousticModelTest, MalformedFilesAreRefused) {
  struct Case {
    const char* what;
    // Changes the record before it is written, for faults the writer lets through, such as a wrong
    // index. editBytes works on the finished bytes, for false counts and cuts.
    std::function<void(AcousticModelFile&)> editRecord;
    std::function<void(std::vector<uint8_t>&)> editBytes;
  };
  const auto none = [](auto&) {};
  // The mixture count of state 0 is at 12 + 4 * 120 + 20 = 512. With 0x10000000 components of 320
  // bytes the size is a multiple of 2^32, so a 32-bit product would be 0 and seem to fit.
  const Case cases[] = {
      {"empty file", none, [](auto& b) { b.clear(); }},
      {"short header", none, [](auto& b) { b = {3, 0, 0, 0, 0, 0, 0}; }},
      {"negative model count", none, [](auto& b) { PutInt32(b, 0, -1); }},
      {"negative state count", none, [](auto& b) { PutInt32(b, 4, -3); }},
      {"negative transition count", none, [](auto& b) { PutInt32(b, 8, -1); }},
      {"transition count past the end", none, [](auto& b) { PutInt32(b, 8, 1000000); }},
      {"state count past the end", none, [](auto& b) { PutInt32(b, 4, 0x7fffffff); }},
      {"model count past the end", none, [](auto& b) { PutInt32(b, 0, 50); }},
      {"negative mixture count", none, [](auto& b) { PutInt32(b, 12 + 4 * 120 + 20, -2); }},
      {"mixture count past the end", none, [](auto& b) { PutInt32(b, 12 + 4 * 120 + 20, 0x10000000); }},
      {"cut inside the states", none,
       [](auto& b) {
         // Keeps state 0, 344 bytes, and 156 bytes of state 1. The added zero keeps the last byte
         // that of a named file, so the cut itself is what gets refused.
         b.resize(12 + 4 * 120 + 500);
         b.push_back(0);
       }},
      {"cut inside the models", none,
       [](auto& b) {
         b.resize(b.size() - 30);
         b.push_back(0);
       }},
      {"state index too large", [](auto& f) { f.models[2].stateIndex[1] = 4; }, none},
      {"negative state index", [](auto& f) { f.models[0].stateIndex[0] = -1; }, none},
      {"transition index too large", [](auto& f) { f.models[3].transitionIndex = 4; }, none},
      {"negative transition index", [](auto& f) { f.models[1].transitionIndex = -7; }, none},
      {"no silence name", [](auto& f) { MakeModelName("\"x\"", f.models[0].name); }, none},
      {"no short-pause name", [](auto& f) { MakeModelName("\"x\"", f.models[1].name); }, none},
      {"unnamed: silence id too large",
       [](auto& f) {
         f.named = false;
         // The unnamed layout takes the ids from the trailer, not from names; with four models, 4
         // is the first id out of range.
         f.silenceId = 4;
       },
       none},
      {"unnamed: negative short-pause id",
       [](auto& f) {
         f.named = false;
         f.shortPauseId = -1;
       },
       none},
      {"unnamed: background id too large",
       [](auto& f) {
         f.named = false;
         f.backgroundId = 9;
       },
       none},
      {"unnamed: no trailer", [](auto& f) { f.named = false; },
       [](auto& b) {
         // Takes away the three ids of 4 bytes and the writer's extra byte, 13 in all, then puts
         // the 1 back so that the file still reads as unnamed.
         b.resize(b.size() - 13);
         b.push_back(1);
       }},
      {"no models at all", [](auto& f) { f.models.clear(); }, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcousticModelFile file = MakeModelFile(4, 4, 1, true);
    c.editRecord(file);
    std::vector<uint8_t> bytes = Bytes(file);
    c.editBytes(bytes);
    AcousticModelSet set;
    std::string reason;
    EXPECT_FALSE(Parse(set, bytes, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(set.models.empty());
    EXPECT_TRUE(set.states.empty());
    EXPECT_TRUE(set.transitions.empty());
  }
}

// A file whose later state records are cut short once an earlier state's mixtures have used
// up the bytes was read with a half label and a count taken from the label's bytes.
TEST(AcousticModelTest, StateRecordsCutAfterEarlierMixturesAreRefused) {
  std::vector<uint8_t> bytes(12, 0);
  PutInt32(bytes, 4, 3);                      // three states, no models, no transitions
  bytes.resize(bytes.size() + 20 + 4 + 320);  // state 0: one mixture component
  PutInt32(bytes, 12 + 20, 1);
  // State 1 has a count of 0 and so takes just 24 bytes. State 2 needs at least as many and has
  // four. A check for 3 * 24 = 72 bytes before the first record would pass, so the remaining bytes
  // must be checked at each record.
  bytes.resize(bytes.size() + 24 + 4);  // state 1 whole, then four bytes of state 2
  std::string reason;
  const auto record = ReadAcousticModelFile(bytes);
  EXPECT_FALSE(record.ok());
  reason = record.reason();
  EXPECT_NE(reason.find("state"), std::string::npos) << reason;
  AcousticModelSet set;
  EXPECT_FALSE(Parse(set, bytes, reason));
  EXPECT_NE(reason.find("state"), std::string::npos) << reason;
}

TEST(AcousticModelTest, LoadingFromFilesAndReloading) {
  TempDir folder;
  AcousticModelSet set;
  EXPECT_FALSE(LoadAcousticModel(set, (folder / "missing.dll").c_str()));
  EXPECT_TRUE(set.models.empty());
  EXPECT_FALSE(LoadAcousticModel(set, folder.path().c_str()));  // a folder is not a model file

  // The two files differ in counts and layout, so anything left over from the first would show
  // after the second load. The contents are plain model bytes despite the .dll names.
  WriteFileBytes(folder / "big.dll", Bytes(MakeModelFile(9, 12, 2, true)));
  WriteFileBytes(folder / "small.dll", Bytes(MakeModelFile(3, 3, 1, false)));
  ASSERT_TRUE(LoadAcousticModel(set, (folder / "big.dll").c_str()));
  EXPECT_EQ(set.models.size(), 9u);
  // A second load replaces the first completely.
  ASSERT_TRUE(LoadAcousticModel(set, (folder / "small.dll").c_str()));
  EXPECT_EQ(set.models.size(), 3u);
  EXPECT_EQ(set.states.size(), 3u);
  EXPECT_FALSE(set.hasNames);
  // A failing load leaves the lists empty.
  EXPECT_FALSE(LoadAcousticModel(set, (folder / "missing.dll").c_str()));
  EXPECT_TRUE(set.states.empty());

  ASSERT_TRUE(LoadAcousticModel(set, (folder / "big.dll").c_str()));
  // Set by hand to show that ClearAcousticModel empties the three lists and leaves the ids and
  // hasNames as they were.
  set.silenceId = 5;
  ClearAcousticModel(set);
  EXPECT_TRUE(set.models.empty() && set.states.empty() && set.transitions.empty());
  EXPECT_EQ(set.silenceId, 5);
  EXPECT_TRUE(set.hasNames);
}

TEST(AcousticModelWriterTest, WriteReadWriteGivesTheSameBytes) {
  struct Case {
    const char* what;
    AcousticModelFile file;
  };
  AcousticModelFile withTail = MakeModelFile(5, 4, 3, true);
  // Each tail ends to suit its layout: zero for named, non-zero for unnamed.
  withTail.tail = {7, 7, 0};
  AcousticModelFile unnamedTail = MakeModelFile(5, 4, 3, false);
  unnamedTail.tail = {0, 0, 9};
  AcousticModelFile highByte = MakeModelFile(4, 4, 1, false);
  highByte.backgroundId = -1;
  const Case cases[] = {
      {"named", MakeModelFile(43, 129, 2, true)},
      {"unnamed", MakeModelFile(43, 129, 2, false)},
      {"named with trailing bytes", withTail},
      {"unnamed with trailing bytes", unnamedTail},
      {"unnamed ending in a non-zero id byte", highByte},
      {"named ending in a non-zero byte",
       [] {
         AcousticModelFile f = MakeModelFile(3, 3, 1, true);
         // A last byte of 5 would select the unnamed layout, so the writer has to keep the file
         // recognisable as named.
         f.tail = {5};
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> first = Bytes(c.file);
    const auto record = ReadAcousticModelFile(first);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->named, c.file.named);
    // Compares bytes and not records, as a byte the writer added to mark the layout is not in
    // c.file.
    EXPECT_EQ(Bytes(*record), first);
  }
}

TEST(AcousticModelWriterTest, RefusesStatesWithMismatchedVectors) {
  AcousticModelFile file = MakeModelFile(3, 3, 2, true);
  // State 2 now has one gconst for two components; the refusal must say which state is wrong.
  file.states[2].gconsts.pop_back();
  std::string reason;
  const auto bytes = WriteAcousticModelFile(file);
  EXPECT_FALSE(bytes.ok());
  reason = bytes.reason();
  EXPECT_NE(reason.find("state 2"), std::string::npos);
}

}  // namespace

}  // namespace pelutiko
