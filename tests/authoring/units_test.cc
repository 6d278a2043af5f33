/*
 * Builds small recognition units in memory, reads their bytes back with the engine's own parsers
 * and compares names, states, transitions and lexicon entries with hand-worked expectations. The
 * path is a phrase source, a pronunciation dictionary, a model file and a key into BuildUnit, then
 * the unit's model bytes into ParseAcousticModel, and last its phrase bytes into ParsePhraseData.
 * That order matters, because the phrase load context is made from the parsed model set, and the
 * lexicon's model ids are indices into that set. The model fixtures stack: plain phones, then
 * added context models, then states with tagged components. The remaining tests cover the JSON
 * phrase source, the telling apart of competitor phrases, and the evaluation report, none of which
 * needs a built unit.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/models/acoustic_model.h"
#include "speech/models/descramble_key.h"
#include "speech/models/phrase_data.h"
#include "tools/authoring/evaluation_report.h"
#include "tools/authoring/hmm_training.h"
#include "tools/authoring/unit_builder.h"

namespace pelutiko {
namespace {

// Untrained models are enough here: the builder only selects and renumbers them.
AcousticModelFile TrainedFixture(const std::vector<std::string>& phones) {
  TrainingUtterance utterance;
  utterance.features.Create(4, kTrainDimension);
  // Value i is 0.1 times i mod 7, so the values run from 0.0 to 0.6 and start again: value 9 is
  // 0.2. The input is the same on each call, so tests may build the fixture twice and compare the
  // results. The utterance has no words, as only the flat start runs on it and no training
  // iteration.
  for (size_t i = 0; i < utterance.features.values.size(); ++i) utterance.features.values[i] = 0.1f * (i % 7);
  return ToModelFile(FlatStartModels(phones, {utterance}, TrainingOptions{}));
}

// The keys are lower case because phrase texts such as "Red" are lowered before the lookup.
// "hello" has two pronunciations that differ in one phone, which lets the tests check order and
// duplicates. "tiko" is left out on purpose: tests use it as the word the dictionary lacks.
PronunciationDictionary Dictionary() {
  PronunciationDictionary d;
  d.words["hello"] = {{"HH", "AH", "L", "OW"}, {"HH", "EH", "L", "OW"}};
  d.words["cat"] = {{"K", "AE", "T"}};
  d.words["red"] = {{"R", "EH", "D"}};
  return d;
}

// Keep this list sorted and "K" at index 5. The phone competitor test compares it with names taken
// from a std::map, which come out in sorted order, and ContextFixture picks "K" by its index. No
// dictionary word uses "Z", so it shows whether an unused phone is dropped.
const std::vector<std::string> kPhones = {"AE", "AH", "D", "EH", "HH", "K", "L", "OW", "R", "T", "Z"};

TEST(UnitBuilder, FilesLoadAsTheEngineReadsThemWithPhrasesInSourceOrder) {
  // The phrases are not in alphabetical order, and "cat" comes up twice, once with an exclamation
  // mark. A builder that sorted phrases, or that entered a word once per occurrence, would fail
  // the checks below.
  const PhraseSource source{5, "test", {{"Red", "红色"}, {"Hello cat", "你好猫"}, {"Cat!", "猫"}}, {}};
  const DescrambleKey key = DeriveDescrambleKey(20240917);
  const auto unit = BuildUnit(source, Dictionary(), TrainedFixture(kPhones), key);
  ASSERT_TRUE(unit) << unit.reason();

  AcousticModelSet set;
  const Status parsed = ParseAcousticModel(set, unit->model);
  ASSERT_TRUE(parsed) << parsed.reason();
  std::vector<std::string> names;
  for (const HmmDefinition& m : set.models) names.emplace_back(HmmName(m));
  // Only the phones the unit's words use, in trained order, then the special models.
  EXPECT_EQ(names,
            (std::vector<std::string>{"\"AE\"", "\"AH\"", "\"D\"", "\"EH\"", "\"HH\"", "\"K\"", "\"L\"",
                                      "\"OW\"", "\"R\"", "\"T\"", "\"sil\"", "\"sp\"", "\"bghmm\""}));
  // The short pause keeps sharing the silence model's middle state.
  EXPECT_EQ(set.models[set.shortPauseId].stateIndex[0], set.models[set.silenceId].stateIndex[1]);

  // The context ties the phrase data to this parsed set, so the model bytes have to be read first.
  // The same context is used again at the end of the test with nothing but its key replaced.
  PhraseLoadContext context = PhraseLoadContextFor(set, key);
  PhraseList phrases;
  Lexicon lexicon;
  const PhraseParseResult loaded = ParsePhraseData(unit->phrases, context, phrases, lexicon);
  ASSERT_EQ(loaded.count, 3) << loaded.reason;
  EXPECT_TRUE(loaded.lexiconLoaded);
  EXPECT_EQ(phrases[0].words, (std::vector<std::string>{"red"}));
  EXPECT_EQ(phrases[1].words, (std::vector<std::string>{"hello", "cat"}));
  EXPECT_EQ(phrases[2].words, (std::vector<std::string>{"cat"}));
  ASSERT_EQ(lexicon.size(), 4u);  // red, hello twice, cat once although it occurs twice
  // HmmName returns the name with its quotation marks, hence the escaped quotes in the expected
  // strings. Spelling ids out as names keeps the checks independent of how the builder numbers the
  // models.
  auto spelled = [&](const LexiconEntry& e) {
    std::string out;
    for (int32_t id : e.modelIds) out += std::string(HmmName(set.models[id])) + " ";
    return e.word + ": " + out;
  };
  EXPECT_EQ(spelled(lexicon[0]), "red: \"R\" \"EH\" \"D\" ");
  EXPECT_EQ(spelled(lexicon[1]), "hello: \"HH\" \"AH\" \"L\" \"OW\" ");
  EXPECT_EQ(spelled(lexicon[2]), "hello: \"HH\" \"EH\" \"L\" \"OW\" ");
  EXPECT_EQ(spelled(lexicon[3]), "cat: \"K\" \"AE\" \"T\" ");

  // Another seed cannot read the phrases: the unit is tied to the course's key seed.
  context.key = DeriveDescrambleKey(1234);
  // The bytes and the rest of the context are those of the successful load above, so the count of
  // 0 can come from nothing but the key.
  EXPECT_EQ(ParsePhraseData(unit->phrases, context, phrases, lexicon).count, 0);
}

TEST(UnitBuilder, ExtraPronunciationsFollowTheDictionarysAndCoverWordsItLacks) {
  PhraseSource source{1, "", {{"Hello", ""}, {"Tiko cat", ""}}, {}};
  // The first extra pronunciation is new and the second equals one in the dictionary, so "hello"
  // ends with three entries: two from the dictionary plus the new one, not four. The new one needs
  // "Z", a phone no dictionary word would have pulled into the unit.
  source.extraPronunciations["hello"] = {{"HH", "AH", "L", "Z"}, {"HH", "EH", "L", "OW"}};
  // This is the sole source for "tiko". Without it BuildUnit would fail and name the word, as
  // FailuresNameTheMissingWordOrPhone checks.
  source.extraPronunciations["tiko"] = {{"T", "AE", "K", "OW"}};
  const DescrambleKey key = DeriveDescrambleKey(1);
  const auto unit = BuildUnit(source, Dictionary(), TrainedFixture(kPhones), key);
  ASSERT_TRUE(unit) << unit.reason();

  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, unit->model));
  PhraseLoadContext context = PhraseLoadContextFor(set, key);
  PhraseList phrases;
  Lexicon lexicon;
  // The count is of phrases, not of lexicon entries: two phrases here give five entries, three for
  // "hello" and one each for "tiko" and "cat".
  ASSERT_EQ(ParsePhraseData(unit->phrases, context, phrases, lexicon).count, 2);
  std::vector<std::string> spelled;
  for (const LexiconEntry& e : lexicon) {
    std::string out = e.word;
    out += ":";
    for (int32_t id : e.modelIds) {
      out += " ";
      out += HmmName(set.models[id]);
    }
    spelled.push_back(out);
  }
  // The dictionary's pronunciations first; an extra one it already has is not repeated.
  EXPECT_EQ(spelled,
            (std::vector<std::string>{"hello: \"HH\" \"AH\" \"L\" \"OW\"",
                                      "hello: \"HH\" \"EH\" \"L\" \"OW\"", "hello: \"HH\" \"AH\" \"L\" \"Z\"",
                                      "tiko: \"T\" \"AE\" \"K\" \"OW\"", "cat: \"K\" \"AE\" \"T\""}));
}

// The fixture's phones plus context models of "cat" and of the word "AH" alone, each context
// model with its own states: the unit must use exactly these for "cat" and keep plain phones
// where the set has no context model (the trained files of the course hold every context; this
// one tests the lookup).
AcousticModelFile ContextFixture() {
  AcousticModelFile file = TrainedFixture(kPhones);
  // This must be a copy, not a reference: the loop inserts into file.models, which moves the
  // elements and would leave a reference dangling. The insertions also shift the indices, so "K"
  // is no longer at 5 afterwards.
  const ModelFileModel cat = file.models[5];  // "K": any trained model will do for its states
  for (const char* name : {"K+AE", "K-AE+T", "AE-T"}) {
    ModelFileModel model = cat;
    MakeModelName(std::string("\"") + name + "\"", model.name);
    // Gives the new model states of its own. Each old state is copied to the end of file.states
    // and the index is redirected to the copy, so the indices other models hold stay valid. With 3
    // states per model the three context models add 9. Without this step they would share the
    // states of "K", and the state counts in the tests would not come out.
    for (int32_t& state : model.stateIndex) {
      file.states.push_back(file.states[static_cast<size_t>(state)]);
      state = static_cast<int32_t>(file.states.size() - 1);
    }
    // Inserting at the front reverses the order of the names above: the file ends up with AE-T,
    // K-AE+T, K+AE and then the plain phones. The expected names in the next test follow that
    // order, which shows that the builder keeps the file's order rather than the order of use.
    file.models.insert(file.models.begin(), model);
  }
  return file;
}

TEST(UnitBuilder, PhonesBecomeTheirContextModelsWhereTheTrainedSetHasThem) {
  // "cat" once follows another word and once stands alone. Its context models stop at the word's
  // edges, so both occurrences have the same pronunciation and share one lexicon entry.
  const PhraseSource source{1, "", {{"Red cat", ""}, {"Cat", ""}}, {}};
  const DescrambleKey key = DeriveDescrambleKey(1);
  const auto unit = BuildUnit(source, Dictionary(), ContextFixture(), key);
  ASSERT_TRUE(unit) << unit.reason();

  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, unit->model));
  std::vector<std::string> names;
  for (const HmmDefinition& m : set.models) names.emplace_back(HmmName(m));
  // Plain "K", "AE" and "T" are not used, so not kept; the context models' states are.
  EXPECT_EQ(names, (std::vector<std::string>{"\"AE-T\"", "\"K-AE+T\"", "\"K+AE\"", "\"D\"", "\"EH\"",
                                             "\"R\"", "\"sil\"", "\"sp\"", "\"bghmm\""}));
  EXPECT_EQ(set.states.size(), 3u * 6u + 3u + 1u);  // 6 phone models, sil, bghmm; sp shares sil's

  PhraseLoadContext context = PhraseLoadContextFor(set, key);
  PhraseList phrases;
  Lexicon lexicon;
  ASSERT_EQ(ParsePhraseData(unit->phrases, context, phrases, lexicon).count, 2);
  // One entry for "red" and one for "cat", in order of first use, so index 1 below is "cat". The
  // phones of "red" have no context models in the fixture and stay plain.
  ASSERT_EQ(lexicon.size(), 2u);
  std::string cat;
  for (int32_t id : lexicon[1].modelIds) cat += std::string(HmmName(set.models[id])) + " ";
  EXPECT_EQ(cat, "\"K+AE\" \"K-AE+T\" \"AE-T\" ");
}

// Gives every state of a trained file three components with the weights 0.2, 0.5 and 0.3 and
// first mean values 100 x state + component, so that a copied component tells where it came from.
AcousticModelFile TaggedComponents(AcousticModelFile file) {
  for (size_t s = 0; s < file.states.size(); ++s) {
    ModelFileState& state = file.states[s];
    // Copied before the state is changed, because its means and variances are cleared below and
    // then refilled from this copy.
    const ModelFileState one = state;
    state.weights = {0.2f, 0.5f, 0.3f};
    // The three components get the variances of the original first component, so that component's
    // gconst is right for them all. Changing the mean for the tag does not affect it.
    state.gconsts.assign(3, one.gconsts[0]);
    state.means.clear();
    state.variances.clear();
    for (int k = 0; k < 3; ++k) {
      state.means.insert(state.means.end(), one.means.begin(), one.means.begin() + kModelDimension);
      // Overwrites the first value of the block of means just appended: component 2 of state 4
      // gets 402. With components numbered below 100 no two tags are equal, and whole numbers of
      // this size are exact in a float, so the test can compare them with EXPECT_EQ.
      state.means[state.means.size() - kModelDimension] = static_cast<float>(100 * s + k);
      state.variances.insert(state.variances.end(), one.variances.begin(), one.variances.begin() + kModelDimension);
    }
  }
  return file;
}

TEST(UnitBuilder, BackgroundModelIsTheHeaviestComponentsOfEveryTrainedPhoneState) {
  // The trained set has phone states the unit's words do not use ("Z"): the background model
  // takes them all, and none of silence's or its own.
  const AcousticModelFile trained = TaggedComponents(ContextFixture());
  std::vector<int32_t> phoneStates;
  for (const ModelFileModel& m : trained.models) {
    const std::string name(m.name.data());
    // Names are stored with their quotation marks, so the comparisons need them too. The short
    // pause has to be skipped as well, since it shares a state with silence and would bring that
    // state in.
    if (name == "\"sil\"" || name == "\"sp\"" || name == "\"bghmm\"") continue;
    phoneStates.insert(phoneStates.end(), m.stateIndex.begin(), m.stateIndex.end());
  }
  // The expected mixture runs in ascending state order, which is not model order here: the context
  // models stand first in the file but hold the highest state numbers. Sorting also puts equal
  // indices side by side, which std::unique needs to drop a shared state.
  std::sort(phoneStates.begin(), phoneStates.end());
  phoneStates.erase(std::unique(phoneStates.begin(), phoneStates.end()), phoneStates.end());

  // The same source without the background option gives the reference unit. The cases below must
  // change nothing but the background state.
  PhraseSource plainSource{1, "", {{"Red cat", ""}, {"Cat", ""}}, {}};
  const DescrambleKey key = DeriveDescrambleKey(1);
  const auto plainUnit = BuildUnit(plainSource, Dictionary(), trained, key);
  ASSERT_TRUE(plainUnit) << plainUnit.reason();
  AcousticModelSet plain;
  ASSERT_TRUE(ParseAcousticModel(plain, plainUnit->model));

  const struct {
    int32_t components;
    double offset;
    std::vector<int> taken;  // components taken from each state, in order
  } cases[] = {{1, 0.0, {1}}, {2, 2.0, {1, 2}}, {3, -1.0, {1, 2, 0}}, {8, 0.5, {1, 2, 0}}};
  // The weights 0.2, 0.5 and 0.3 put the components in the order 1, 2, 0, heaviest first. Asking
  // for 8 takes the three that exist and is no error.
  for (const auto& c : cases) {
    PhraseSource source = plainSource;
    source.backgroundModelComponents = c.components;
    source.backgroundModelOffset = c.offset;
    const auto unit = BuildUnit(source, Dictionary(), trained, key);
    ASSERT_TRUE(unit) << unit.reason();
    AcousticModelSet set;
    ASSERT_TRUE(ParseAcousticModel(set, unit->model));
    const HmmDefinition& background = set.models[set.backgroundId];
    // One distribution for the three states, which nothing else uses: the unit's other states
    // are those of the unit without the option.
    EXPECT_EQ(background.stateIndex[0], background.stateIndex[1]);
    EXPECT_EQ(background.stateIndex[0], background.stateIndex[2]);
    // Equal counts mean the new mixture takes the place of the background's old single state
    // instead of adding one. The states can then be compared index by index.
    ASSERT_EQ(set.states.size(), plain.states.size()) << c.components;
    for (size_t s = 0; s < set.states.size(); ++s) {
      if (static_cast<int32_t>(s) == background.stateIndex[0]) continue;
      EXPECT_EQ(set.states[s].means, plain.states[s].means) << s;
    }
    const StateDistribution& mixture = set.states[static_cast<size_t>(background.stateIndex[0])];
    ASSERT_EQ(mixture.mixtureCount, static_cast<int32_t>(phoneStates.size() * c.taken.size())) << c.components;
    const float weightOf[] = {0.2f, 0.5f, 0.3f};
    // Walks the mixture in step with the expected order: states ascending and, within a state,
    // components by falling weight. With two taken per state, m = 3 is the second component of the
    // second state.
    int32_t m = 0;
    for (int32_t state : phoneStates) {
      for (int k : c.taken) {
        EXPECT_EQ(mixture.Mean(m)[0], static_cast<float>(100 * state + k)) << c.components << " " << m;
        // The stored weight is the trained one times e to the offset, with no division by the
        // number of states. At offset 2.0 the 0.5 component gets about 3.69, and at -1.0 the 0.2
        // one gets about 0.074, so the mixture's weights are not expected to sum to 1.
        EXPECT_FLOAT_EQ(mixture.weights[static_cast<size_t>(m)],
                        static_cast<float>(weightOf[k] * std::exp(c.offset)));
        ++m;
      }
    }
  }
}

TEST(UnitBuilder, BackgroundCompetitorFollowsTheMoviesPhrasesWithDearerBackgroundTransitions) {
  PhraseSource source{1, "", {{"Red", ""}, {"Cat", ""}}, {}};
  source.backgroundCompetitorModels = 3;
  source.backgroundCompetitorPenalty = 1.5;
  const DescrambleKey key = DeriveDescrambleKey(1);
  const auto unit = BuildUnit(source, Dictionary(), TrainedFixture(kPhones), key);
  ASSERT_TRUE(unit) << unit.reason();

  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, unit->model));
  const HmmDefinition& background = set.models[set.backgroundId];
  const HmmDefinition& competitor = set.models.back();
  EXPECT_EQ(HmmName(competitor), "\"bgcompetitor\"");
  // The competitor scores frames with the very same distributions as the background model. What
  // sets the two apart is the transition matrix.
  EXPECT_EQ(competitor.stateIndex, background.stateIndex);
  const TransitionMatrix& plain = set.transitions[background.transitionIndex];
  const TransitionMatrix& dearer = set.transitions[competitor.transitionIndex];
  EXPECT_EQ(dearer.logProb[0], plain.logProb[0]);  // entering costs nothing more
  // Rows 1 to 3 are the model's own states, and leaving one, to itself or onward, costs 1.5 more.
  // A path of ten frames takes ten such transitions, so it ends 15 lower than the same path
  // through the background model: the penalty works per frame.
  for (int from = 1; from < 4; ++from) {
    for (int to = 0; to < 5; ++to) {
      // Forbidden transitions hold the log-zero value and are left out, since the penalty is not
      // expected to show on them.
      if (plain.logProb[from][to] <= kModelLogZero) continue;
      EXPECT_NEAR(dearer.logProb[from][to], plain.logProb[from][to] - 1.5f, 1e-4) << from << " " << to;
    }
  }

  // The movie's phrases keep their indices; the competitor comes after them.
  PhraseLoadContext context = PhraseLoadContextFor(set, key);
  PhraseList phrases;
  Lexicon lexicon;
  ASSERT_EQ(ParsePhraseData(unit->phrases, context, phrases, lexicon).count, 3);
  EXPECT_EQ(phrases[0].words, (std::vector<std::string>{"red"}));
  EXPECT_EQ(phrases[1].words, (std::vector<std::string>{"cat"}));
  EXPECT_EQ(phrases[2].words, (std::vector<std::string>{kBackgroundWord}));
  // One pronunciation for each length up to backgroundCompetitorModels: the model once, twice and
  // three times in a row, in that order.
  std::vector<size_t> lengths;
  for (const LexiconEntry& e : lexicon) {
    if (e.word != kBackgroundWord) continue;
    lengths.push_back(e.modelIds.size());
    for (int32_t id : e.modelIds) EXPECT_EQ(HmmName(set.models[id]), "\"bgcompetitor\"");
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{1, 2, 3}));
}

TEST(UnitBuilder, PhoneCompetitorIsAnyStringOfPlainPhonesAfterTheOtherCompetitor) {
  PhraseSource source{1, "", {{"Red cat", ""}, {"Cat", ""}}, {}};
  source.backgroundCompetitorModels = 2;
  source.backgroundCompetitorPenalty = 1.5;
  // The three settings work at different levels: the number of phone words in the phrase, the cost
  // of each transition out of a phone's states, and the cost of entering a phone. A single phone
  // lasting five frames costs 4 + 5 x 2 = 14 more than the plain model.
  source.phoneCompetitorPhones = 3;
  source.phoneCompetitorPenalty = 2.0;
  source.phoneCompetitorInsertion = 4.0;
  const DescrambleKey key = DeriveDescrambleKey(1);
  const auto unit = BuildUnit(source, Dictionary(), ContextFixture(), key);
  ASSERT_TRUE(unit) << unit.reason();

  AcousticModelSet set;
  ASSERT_TRUE(ParseAcousticModel(set, unit->model));
  // The pointers refer into set.models, so the set must stay unchanged while the map is in use.
  // The map also gives the names in sorted order, which the comparison with kPhones depends on.
  std::map<std::string, const HmmDefinition*> byName;
  for (const HmmDefinition& m : set.models) byName[std::string(HmmName(m))] = &m;
  // One copy of every plain phone of the trained set, used or not, and no context model.
  std::vector<std::string> copies;
  for (const auto& [name, model] : byName)
    if (name.find('~') != std::string::npos) copies.push_back(name);
  std::vector<std::string> expected;
  for (const std::string& phone : kPhones) expected.push_back("\"" + phone + "~\"");
  EXPECT_EQ(copies, expected);
  // A copy of a phone the phrases use shares its states; the transitions are dearer.
  const HmmDefinition& plain = *byName.at("\"R\"");
  const HmmDefinition& copy = *byName.at("\"R~\"");
  EXPECT_EQ(copy.stateIndex, plain.stateIndex);
  const TransitionMatrix& cheap = set.transitions[plain.transitionIndex];
  const TransitionMatrix& dearer = set.transitions[copy.transitionIndex];
  for (int from = 0; from < 4; ++from) {
    for (int to = 0; to < 5; ++to) {
      if (cheap.logProb[from][to] <= kModelLogZero) continue;
      // Row 0 is the entry into the phone and carries the insertion cost of 4.0. The other rows
      // carry the per-frame penalty of 2.0.
      EXPECT_NEAR(dearer.logProb[from][to], cheap.logProb[from][to] - (from == 0 ? 4.0f : 2.0f), 1e-4)
          << from << " " << to;
    }
  }

  PhraseLoadContext context = PhraseLoadContextFor(set, key);
  PhraseList phrases;
  Lexicon lexicon;
  // Two phrases from the source, then the background competitor, then the phone competitor. The
  // source's phrases keep indices 0 and 1 whichever competitors are switched on.
  ASSERT_EQ(ParsePhraseData(unit->phrases, context, phrases, lexicon).count, 4);
  EXPECT_EQ(phrases[2].words, (std::vector<std::string>{kBackgroundWord}));
  EXPECT_EQ(phrases[3].words, (std::vector<std::string>(3, kPhoneWord)));
  std::vector<std::string> pronunciations;
  for (const LexiconEntry& e : lexicon) {
    if (e.word != kPhoneWord) continue;
    std::string pron;
    // Joined without a separator, because a pronunciation is at most one model here. The result is
    // then the bare name, or an empty string for an entry with no models, and can be compared with
    // the list of copies.
    for (int32_t id : e.modelIds) pron += std::string(HmmName(set.models[id]));
    pronunciations.push_back(pron);
  }
  // Reuses the eleven copy names from above and adds the empty pronunciation, which must come
  // last. Each of the phrase's three words can be empty, and that is how a fixed phrase of three
  // covers shorter strings.
  expected.push_back("");  // a word of no phone: the phrase is 0 to 3 phones
  EXPECT_EQ(pronunciations, expected);
}

TEST(UnitBuilder, CompetitorPhrasesAreTellableFromTheMoviesPhrases) {
  const struct {
    std::vector<std::string> words;
    bool competitor;
  } cases[] = {
      {{kBackgroundWord}, true},
      {{kPhoneWord, kPhoneWord}, true},
      {{"red"}, false},
      {{"red", kPhoneWord}, false},
      {{"<"}, false},
      {{}, false},
  };
  // A phrase counts as a competitor when it has words and they are all competitor words: "red"
  // next to a phone word is refused. The empty list needs its own case, because a plain test that
  // all words match would be true for it.
  for (const auto& c : cases) EXPECT_EQ(IsCompetitorPhrase(c.words), c.competitor) << c.words.size();
}

TEST(UnitBuilder, FailuresNameTheMissingWordOrPhone) {
  // In the second case the first pronunciation of "hello" could be built from the phones given,
  // but the second needs EH, and the unit fails rather than dropping it. "sil" is refused although
  // the set has a model of that name, as it is not a phone a word may use. An extra pronunciation
  // for a word in no phrase is an error too, which catches a misspelt key such as "hallo".
  const struct {
    std::vector<std::string> phones;
    std::string text;
    std::map<std::string, std::vector<std::vector<std::string>>> extra;
    std::string expected;
  } cases[] = {
      {kPhones, "Hello tiko", {}, "'tiko'"},
      {{"AH", "HH", "L", "OW"}, "Hello", {}, "phone EH"},
      {kPhones,
       "Hello",
       {{"hello", {{"HH", "AH", "L", "OW1"}}}},
       "phone OW1 (word 'hello'; their phones: AE AH"},
      {kPhones, "Hello", {{"hello", {{"sil", "HH", "AH", "L", "OW"}}}}, "phone sil"},
      {kPhones, "Hello", {{"hallo", {{"HH", "AH", "L", "OW"}}}}, "'hallo', which no phrase"},
  };
  for (const auto& c : cases) {
    PhraseSource source{1, "", {{c.text, ""}}, {}};
    source.extraPronunciations = c.extra;
    const auto unit = BuildUnit(source, Dictionary(), TrainedFixture(c.phones), DeriveDescrambleKey(1));
    ASSERT_FALSE(unit) << c.text;
    EXPECT_NE(unit.reason().find(c.expected), std::string::npos) << unit.reason();
  }
}

TEST(PhraseSource, ParsesAndRefusesMalformedSources) {
  const auto good = ParsePhraseSource(R"({"unit": 3, "topic": "colours",
      "phrases": [{"text": "Red", "meaning": "红色"}, {"text": "Blue"}]})");
  ASSERT_TRUE(good) << good.reason();
  EXPECT_EQ(good->unit, 3);
  ASSERT_EQ(good->phrases.size(), 2u);
  EXPECT_EQ(good->phrases[0].meaning, "红色");
  EXPECT_EQ(good->phrases[1].text, "Blue");
  // Settings left out of the source stay empty or 0, and 0 means the feature is off.
  EXPECT_TRUE(good->extraPronunciations.empty());
  EXPECT_EQ(good->phoneCompetitorPhones, 0);

  const auto phones = ParsePhraseSource(R"({"unit": 1, "phrases": [{"text": "Red"}],
      "phoneCompetitor": {"phones": 12, "penalty": 3.5, "insertion": 2}})");
  ASSERT_TRUE(phones) << phones.reason();
  EXPECT_EQ(phones->phoneCompetitorPhones, 12);
  EXPECT_EQ(phones->phoneCompetitorPenalty, 3.5);
  EXPECT_EQ(phones->phoneCompetitorInsertion, 2.0);

  const auto background = ParsePhraseSource(R"({"unit": 1, "phrases": [{"text": "Red"}],
      "backgroundModel": {"components": 4, "offset": -1.5}})");
  ASSERT_TRUE(background) << background.reason();
  EXPECT_EQ(background->backgroundModelComponents, 4);
  EXPECT_EQ(background->backgroundModelOffset, -1.5);
  EXPECT_EQ(good->backgroundModelComponents, 0);

  // The key "Hello" is stored in lower case so that it matches the words of the phrases, and the
  // double space in the first pronunciation yields no empty phone.
  const auto extra = ParsePhraseSource(R"({"unit": 1, "phrases": [{"text": "Hello"}],
      "extraPronunciations": {"Hello": ["HH AH  L ER UW", "HH EH L OW"]}})");
  ASSERT_TRUE(extra) << extra.reason();
  EXPECT_EQ(extra->extraPronunciations,
            (std::map<std::string, std::vector<std::vector<std::string>>>{
                {"hello", {{"HH", "AH", "L", "ER", "UW"}, {"HH", "EH", "L", "OW"}}}}));

  // The reasons are substrings, so a message may say more than is listed. Phrases are numbered
  // from 0: the text "?!" is the second phrase and is reported as phrase 1. The numeric cases
  // stand just outside the accepted ranges or on the wrong side of zero, such as 0 and 33 phones
  // or 0 and 65 components.
  const struct {
    const char* json;
    const char* reason;
  } bad[] = {
      {"{", "JSON"},
      {R"({"phrases": [{"text": "Red"}]})", "unit"},
      {R"({"unit": 1, "phrases": []})", "phrases"},
      {R"({"unit": 1, "phrases": [{"meaning": "红色"}]})", "phrase 0"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}, {"text": "?!"}]})", "phrase 1 has no words"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "extraPronunciations": ["R EH D"]})", "must map words"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "extraPronunciations": {"red hot": ["R EH D"]}})",
       "'red hot' is not one word"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "extraPronunciations": {"red": "R EH D"}})",
       "non-empty list"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "extraPronunciations": {"red": []}})", "non-empty list"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "extraPronunciations": {"red": [" "]}})",
       "has no phones"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "extraPronunciations": {"red": [3]}})", "not a string"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "backgroundCompetitor": 8})", "backgroundCompetitor"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "backgroundCompetitor": {"models": 0, "penalty": 1}})",
       "backgroundCompetitor"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "backgroundCompetitor": {"models": 8, "penalty": -1}})",
       "backgroundCompetitor"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "phoneCompetitor": {"phones": 0, "penalty": 3}})",
       "phoneCompetitor"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "phoneCompetitor": {"phones": 33, "penalty": 3}})",
       "phoneCompetitor"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "phoneCompetitor": {"phones": 8}})", "phoneCompetitor"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "phoneCompetitor": {"phones": 8, "penalty": 21}})",
       "phoneCompetitor"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}],
          "phoneCompetitor": {"phones": 8, "penalty": 3, "insertion": -1}})",
       "insertion"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "backgroundModel": {"components": 0, "offset": 0}})",
       "backgroundModel"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "backgroundModel": {"components": 65, "offset": 0}})",
       "backgroundModel"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "backgroundModel": {"components": 2}})", "backgroundModel"},
      {R"({"unit": 1, "phrases": [{"text": "Red"}], "backgroundModel": {"components": 2, "offset": 21}})",
       "backgroundModel"},
  };
  for (const auto& c : bad) {
    const auto source = ParsePhraseSource(c.json);
    ASSERT_FALSE(source) << c.json;
    EXPECT_NE(source.reason().find(c.reason), std::string::npos) << source.reason();
  }
}

TEST(EvaluationReport, CountsAcceptedRightAndRejectedWrongAnswers) {
  UnitEvaluation unit;
  unit.unit = "unit9";
  unit.phrases = {"red", "<blue>"};
  // A recording holds its file name, the index of the phrase spoken and one score per phrase. A
  // score above 0 counts as accepted.
  unit.recordings = {
      {"0_a.wav", 0, {80.0f, 0.0f}},   // right
      {"0_b.wav", 0, {0.0f, 0.0f}},    // own phrase rejected
      {"1_a.wav", 1, {55.0f, 60.0f}},  // other phrase accepted
      {"1_b.wav", 1, {-3.0f, 70.0f}},  // a negative score is not an acceptance
  };
  const EvaluationTotals t = Totals(unit);
  // Four recordings against two phrases make eight decisions: four on the spoken phrase, of which
  // 80, 60 and 70 are accepted, and four on the other one, of which all but 55 are rejected.
  EXPECT_EQ(t.correct, 4);
  EXPECT_EQ(t.correctAccepted, 3);
  EXPECT_EQ(t.wrong, 4);
  EXPECT_EQ(t.wrongRejected, 3);
  // Rows are the phrase spoken and columns the phrase accepted. The second row is {1, 2}: the 55
  // under phrase 0, then the 60 and 70 under phrase 1.
  EXPECT_EQ(ConfusionCounts(unit), (std::vector<std::vector<int64_t>>{{1, 0}, {1, 2}}));
  std::vector<bool> failed;
  for (const RecordingScores& r : unit.recordings) failed.push_back(Failed(r));
  // A recording fails if its own phrase is rejected or another is accepted. 1_a fails although its
  // own score of 60 beats the 55 of the other phrase.
  EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false}));

  const std::string html = EvaluationHtml({unit}, "Report");
  // Phrase text goes into the page escaped. Left raw, "<blue>" would be taken for a tag and vanish
  // from the report.
  EXPECT_NE(html.find("&lt;blue&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<blue>"), std::string::npos);
  EXPECT_NE(html.find("0_b.wav"), std::string::npos);
  EXPECT_EQ(html.find("0_a.wav"), std::string::npos);  // only failed recordings are listed
}

}  // namespace
}  // namespace pelutiko
