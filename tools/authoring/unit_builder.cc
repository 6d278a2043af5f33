/*
 * Turns a unit's JSON phrase source into the bytes of its model file and phrase file.
 * ParsePhraseSource checks the text and fills a PhraseSource, which BuildUnit combines with the
 * dictionary and the trained models. BuildUnit first settles the pronunciations, then marks the
 * trained models they need, copies those with their states and matrices under new indices, and
 * last appends the optional competitors. Maps from trained to unit indices tie these stages
 * together, so the competitors must come after the copying. The first failure ends the work and
 * comes back as a reason.
 */
#include "tools/authoring/unit_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/models/phrase_writer.h"
#include "tools/authoring/context_models.h"

namespace pelutiko {

namespace {

// Silence, short pause and background: every unit carries them, and no word may use them.
constexpr const char* kSpecialModels[] = {"sil", "sp", "bghmm"};

bool IsSpecialModel(const std::string& name) {
  return std::find(std::begin(kSpecialModels), std::end(kSpecialModels), name) != std::end(kSpecialModels);
}

// Names with '-' or '+' belong to models of a phone in context and are skipped, so the error
// message built from this stays a short list of plain phones.
std::string PhoneList(const std::map<std::string, int32_t>& trainedIndex) {
  std::string out;
  for (const auto& [name, index] : trainedIndex) {
    if (IsSpecialModel(name) || name.find_first_of("-+") != std::string::npos) continue;
    out += (out.empty() ? "" : " ") + name;
  }
  return out;
}

std::string ModelName(const ModelFileModel& model) {
  // A name that fills the whole array has no terminator; find then returns the end and the full
  // array is taken. One pair of surrounding quotes is dropped, so quoted and unquoted names
  // compare equal. The length test keeps a lone quote mark from counting as both ends.
  const auto end = std::find(model.name.begin(), model.name.end(), '\0');
  std::string name(model.name.begin(), end);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

// A copy of a transition matrix whose transitions out of the emitting states cost `penalty`
// (natural log) more: a path pays it for every frame it spends in the model.
// With `entry`, entering the model costs that much more too.
ModelFileTransition DearerTransition(const ModelFileTransition& plain, double penalty, double entry = 0.0) {
  ModelFileTransition dearer = plain;
  // A cost in the log domain is a factor on the probabilities: a penalty of 2 multiplies by
  // exp(-2), about 0.135, and five frames in the model then cost 10. The scaled rows are
  // deliberately not normalised again, as that would cancel the cost.
  const auto scale = static_cast<float>(std::exp(-penalty));
  // Self-loops and exits are scaled alike, so staying a frame costs as much as leaving. Row 0, the
  // entry state, has its own factor below.
  for (int32_t from = 1; from < kHmmStateCount - 1; ++from) {
    for (int32_t to = 0; to < kHmmStateCount; ++to) dearer.probabilities[from * kHmmStateCount + to] *= scale;
  }
  const auto entryScale = static_cast<float>(std::exp(-entry));
  for (int32_t to = 0; to < kHmmStateCount; ++to) dearer.probabilities[to] *= entryScale;
  return dearer;
}

// Points `model` at the unit's copies of the trained states it uses, copying each trained state
// into the unit the first time any model uses it (`stateMap`: trained index to unit index).
Status TakeStates(const AcousticModelFile& trained, ModelFileModel& model, AcousticModelFile& unit,
                  std::map<int32_t, int32_t>& stateMap) {
  for (int32_t& state : model.stateIndex) {
    // Checked before the index reaches the trained states. A failure can leave the model partly
    // renumbered, so the callers give up on the whole unit.
    if (state < 0 || state >= static_cast<int32_t>(trained.states.size()))
      return Fail("a trained model names a missing state");
    // The size is read before the push, so it is the index the new copy will get; for a known
    // state emplace changes nothing and yields the earlier index. With an empty unit, trained
    // states 7, 7, 9 become 0, 0, 1. One map must serve the same unit throughout, or states would
    // be copied twice.
    auto [it, added] = stateMap.emplace(state, static_cast<int32_t>(unit.states.size()));
    if (added) unit.states.push_back(trained.states[state]);
    state = it->second;
  }
  return {};
}

// The background model made of the trained phone states (every state a model other than the
// special ones uses, in trained order): each one's `components` heaviest components (the earlier
// one first among equal weights), weights times exp(offset).
Result<ModelFileState> PhoneEnvelope(const AcousticModelFile& trained, const ModelFileState& background,
                                     int32_t components, double offset) {
  // Flags by trained index let a state shared by several phone models enter the envelope only
  // once.
  std::vector<bool> phoneState(trained.states.size(), false);
  for (const ModelFileModel& model : trained.models) {
    // A state used only by special models stays unflagged, but one that a phone model shares with
    // them still counts.
    if (IsSpecialModel(ModelName(model))) continue;
    for (int32_t state : model.stateIndex) {
      if (state < 0 || state >= static_cast<int32_t>(trained.states.size()))
        return Fail("a trained model names a missing state");
      phoneState[static_cast<size_t>(state)] = true;
    }
  }
  ModelFileState envelope;
  envelope.label = background.label;
  const double scale = std::exp(offset);
  for (size_t s = 0; s < trained.states.size(); ++s) {
    if (!phoneState[s]) continue;
    const ModelFileState& state = trained.states[s];
    const size_t count = state.weights.size();
    // The copying below indexes all four vectors by component number, so sizes that disagree would
    // read past an end.
    if (state.gconsts.size() != count || state.means.size() != count * kModelDimension ||
        state.variances.size() != count * kModelDimension)
      return Fail("a trained state's vectors disagree in size");
    std::vector<size_t> order(count);
    for (size_t k = 0; k < count; ++k) order[k] = k;
    // Sorts component numbers, not the components, so the parallel vectors stay in step. Weights
    // 0.2, 0.5, 0.2 give the order 1, 0, 2, and keeping two leaves 1 and 0; the stable sort is
    // what puts 0 before 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return state.weights[a] > state.weights[b]; });
    order.resize(std::min(count, static_cast<size_t>(components)));
    for (size_t k : order) {
      // Only the weight carries the offset; gconst, means and variances are copied unchanged. The
      // weights are not normalised over the pooled states, so their sum may well exceed 1.
      envelope.weights.push_back(static_cast<float>(state.weights[k] * scale));
      envelope.gconsts.push_back(state.gconsts[k]);
      // Means and variances are flat arrays with kModelDimension values per component, so
      // component k starts at k * kModelDimension.
      const auto first = static_cast<std::ptrdiff_t>(k * kModelDimension);
      envelope.means.insert(envelope.means.end(), state.means.begin() + first,
                            state.means.begin() + first + kModelDimension);
      envelope.variances.insert(envelope.variances.end(), state.variances.begin() + first,
                                state.variances.begin() + first + kModelDimension);
    }
  }
  if (envelope.weights.empty()) return Fail("the trained models have no phone state for the background model");
  return envelope;
}

}  // namespace

bool IsCompetitorPhrase(const std::vector<std::string>& words) {
  // all_of is true for an empty range, so an empty phrase is ruled out first. The length test
  // comes before front and back, which must not be called on an empty string.
  return !words.empty() && std::all_of(words.begin(), words.end(), [](const std::string& w) {
    return w.size() >= 2 && w.front() == '<' && w.back() == '>';
  });
}

Result<PhraseSource> ParsePhraseSource(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw, and the
  // next line turns that into a failure.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Fail("not a JSON object");
  PhraseSource source;
  // The number names the unit's files (unit<N>.dll): one that does not fit would wrap around and
  // name another unit's.
  if (!json.contains("unit") || !json["unit"].is_number_unsigned() || json["unit"].get<uint64_t>() < 1 ||
      json["unit"].get<uint64_t>() > uint64_t{std::numeric_limits<int32_t>::max()})
    return Fail("\"unit\" must be a whole number from 1 to 2147483647");
  source.unit = static_cast<int32_t>(json["unit"].get<uint64_t>());
  // The topic is optional, and one that is not a string is ignored rather than refused; the same
  // goes for a phrase's meaning.
  if (json.contains("topic") && json["topic"].is_string()) source.topic = json["topic"].get<std::string>();
  if (!json.contains("phrases") || !json["phrases"].is_array() || json["phrases"].empty()) {
    return Fail("\"phrases\" must be a non-empty list");
  }
  for (size_t i = 0; i < json["phrases"].size(); ++i) {
    const nlohmann::json& p = json["phrases"][i];
    if (!p.is_object() || !p.contains("text") || !p["text"].is_string()) {
      return Fail("phrase " + std::to_string(i) + " has no \"text\"");
    }
    SourcePhrase phrase{p["text"].get<std::string>(), ""};
    if (p.contains("meaning") && p["meaning"].is_string()) phrase.meaning = p["meaning"].get<std::string>();
    // Text that is present but splits into no words would add an empty phrase to the phrase file.
    if (SplitWords(phrase.text).empty()) return Fail("phrase " + std::to_string(i) + " has no words");
    source.phrases.push_back(std::move(phrase));
  }
  if (json.contains("backgroundCompetitor")) {
    const nlohmann::json& value = json["backgroundCompetitor"];
    // The order of the tests matters: a const JSON object must not be subscripted with a key it
    // lacks, so contains comes before each access.
    const bool wellFormed = value.is_object() && value.contains("models") && value["models"].is_number_integer() &&
                            value.contains("penalty") && value["penalty"].is_number();
    // The count is compared as a 64-bit number before it is narrowed to int32_t, so a huge value
    // cannot wrap into the accepted range. The penalty may be 0 but not negative, which would make
    // the competitor cheaper instead of dearer.
    if (!wellFormed || value["models"].get<int64_t>() < 1 || value["models"].get<int64_t>() > 64 ||
        !(value["penalty"].get<double>() >= 0.0 && value["penalty"].get<double>() <= 20.0)) {
      return Fail("\"backgroundCompetitor\" must be {\"models\": 1 to 64, \"penalty\": 0 to 20}");
    }
    source.backgroundCompetitorModels = value["models"].get<int32_t>();
    source.backgroundCompetitorPenalty = value["penalty"].get<double>();
  }
  if (json.contains("phoneCompetitor")) {
    const nlohmann::json& value = json["phoneCompetitor"];
    const bool wellFormed = value.is_object() && value.contains("phones") && value["phones"].is_number_integer() &&
                            value.contains("penalty") && value["penalty"].is_number();
    if (!wellFormed || value["phones"].get<int64_t>() < 1 || value["phones"].get<int64_t>() > 32 ||
        !(value["penalty"].get<double>() >= 0.0 && value["penalty"].get<double>() <= 20.0)) {
      return Fail("\"phoneCompetitor\" must be {\"phones\": 1 to 32, \"penalty\": 0 to 20}");
    }
    source.phoneCompetitorPhones = value["phones"].get<int32_t>();
    source.phoneCompetitorPenalty = value["penalty"].get<double>();
    // When left out, insertion keeps its default of 0 and entering a phone costs nothing extra.
    if (value.contains("insertion")) {
      if (!value["insertion"].is_number() ||
          !(value["insertion"].get<double>() >= 0.0 && value["insertion"].get<double>() <= 20.0))
        return Fail("\"phoneCompetitor\": \"insertion\" must be a number from 0 to 20");
      source.phoneCompetitorInsertion = value["insertion"].get<double>();
    }
  }
  if (json.contains("backgroundModel")) {
    const nlohmann::json& value = json["backgroundModel"];
    const bool wellFormed = value.is_object() && value.contains("components") &&
                            value["components"].is_number_integer() && value.contains("offset") &&
                            value["offset"].is_number();
    // Unlike the penalties, the offset may be negative: it raises or lowers the background's
    // level, where -1 multiplies the weights by about 0.37.
    if (!wellFormed || value["components"].get<int64_t>() < 1 || value["components"].get<int64_t>() > 64 ||
        !(value["offset"].get<double>() >= -20.0 && value["offset"].get<double>() <= 20.0)) {
      return Fail("\"backgroundModel\" must be {\"components\": 1 to 64, \"offset\": -20 to 20}");
    }
    source.backgroundModelComponents = value["components"].get<int32_t>();
    source.backgroundModelOffset = value["offset"].get<double>();
  }
  if (json.contains("extraPronunciations")) {
    const nlohmann::json& extra = json["extraPronunciations"];
    if (!extra.is_object()) return Fail("\"extraPronunciations\" must map words to lists of pronunciations");
    for (const auto& [key, list] : extra.items()) {
      // The key goes through the same SplitWords as the phrases, so that BuildUnit can find the
      // word by plain string comparison.
      const std::vector<std::string> words = SplitWords(key);
      if (words.size() != 1) return Fail("\"extraPronunciations\": '" + key + "' is not one word");
      if (!list.is_array() || list.empty())
        return Fail("\"extraPronunciations\": '" + key + "' needs a non-empty list of pronunciations");
      // Two keys that split to the same word add to one list instead of the later replacing the
      // earlier.
      auto& prons = source.extraPronunciations[words[0]];
      for (const nlohmann::json& item : list) {
        if (!item.is_string())
          return Fail("\"extraPronunciations\": a pronunciation of '" + key + "' is not a string");
        std::vector<std::string> phones;
        std::istringstream in(item.get<std::string>());
        // Phones are separated by any white space, so "K AH T" gives three. Their names are not
        // checked here; BuildUnit does that against the trained models.
        for (std::string phone; in >> phone;) phones.push_back(phone);
        if (phones.empty())
          return Fail("\"extraPronunciations\": a pronunciation of '" + key + "' has no phones");
        prons.push_back(std::move(phones));
      }
    }
  }
  return source;
}

Result<UnitFiles> BuildUnit(const PhraseSource& source, const PronunciationDictionary& dictionary,
                            const AcousticModelFile& trained, const DescrambleKey& key) {
  std::map<std::string, int32_t> trainedIndex;
  // When two trained models have the same name, the later one wins.
  for (size_t i = 0; i < trained.models.size(); ++i)
    trainedIndex[ModelName(trained.models[i])] = static_cast<int32_t>(i);
  for (const char* special : kSpecialModels) {
    // Past this check the three names are known to be in the map, so the later trainedIndex[...]
    // lookups cannot insert a missing name with index 0.
    if (!trainedIndex.count(special))
      return Fail(std::string("the trained models have no \"") + special + "\" model");
  }

  // Words in order of first use, each with its pronunciations.
  TaggedPhraseFile phraseFile;
  // One element per pronunciation, not per word: a word with two pronunciations takes two elements
  // in a row.
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::vector<std::string> seen;
  for (const SourcePhrase& phrase : source.phrases) {
    const std::vector<std::string> words = SplitWords(phrase.text);
    // The phrase keeps its repeated words; only the lexicon entries below are made once per word.
    phraseFile.phrases.push_back(words);
    for (const std::string& word : words) {
      if (std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
      seen.push_back(word);
      const auto extra = source.extraPronunciations.find(word);
      const auto prons = Pronounce(dictionary, word);
      // A word the dictionary lacks is accepted when the source itself gives a pronunciation for
      // it.
      if (!prons && extra == source.extraPronunciations.end()) return Fail(prons.reason());
      std::vector<std::vector<std::string>> all;
      if (prons) all = *prons;
      if (extra != source.extraPronunciations.end()) {
        // The search covers what has been added so far, so an extra pronunciation that repeats the
        // dictionary's or an earlier extra one is dropped.
        for (const auto& pron : extra->second)
          if (std::find(all.begin(), all.end(), pron) == all.end()) all.push_back(pron);
      }
      for (const auto& pron : all) entries.push_back({word, pron});
    }
  }
  // This can run only after all phrases are read, when seen is complete. It catches a misspelt
  // key, which would otherwise have no effect.
  for (const auto& [word, prons] : source.extraPronunciations) {
    if (std::find(seen.begin(), seen.end(), word) == seen.end())
      return Fail("\"extraPronunciations\" names '" + word + "', which no phrase of the unit uses");
  }

  // Each phone as the model of its context within the word when the trained set has one
  // (context-dependent models), else as the phone's own model. The unit's models keep the
  // trained order: used phones, then the special models.
  std::vector<bool> used(trained.models.size(), false);
  // Runs parallel to entries and holds trained indices, which modelMap translates once the unit's
  // models have their places.
  std::vector<std::vector<int32_t>> entryModels;
  for (const auto& [word, pron] : entries) {
    const std::vector<std::string> contextNames = ContextModelNames(pron);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < pron.size(); ++i) {
      const std::string& phone = pron[i];
      // A pronunciation that names a special model is sent straight to the failure below, even
      // though the trained set has that model.
      auto found = IsSpecialModel(phone) ? trainedIndex.end() : trainedIndex.find(contextNames[i]);
      if (found == trainedIndex.end() && !IsSpecialModel(phone)) found = trainedIndex.find(phone);
      if (found == trainedIndex.end()) {
        return Fail("the trained models have no phone " + phone + " (word '" + word +
                    "'; their phones: " + PhoneList(trainedIndex) + ")");
      }
      used[found->second] = true;
      ids.push_back(found->second);
    }
    entryModels.push_back(std::move(ids));
  }
  for (const char* special : kSpecialModels) used[trainedIndex[special]] = true;

  AcousticModelFile unit;
  unit.named = true;
  std::map<int32_t, int32_t> stateMap, transitionMap, modelMap;
  for (size_t i = 0; i < trained.models.size(); ++i) {
    if (!used[i]) continue;
    ModelFileModel model = trained.models[i];
    // The trained background states are not copied in this case, and the envelope stays out of
    // stateMap because it matches no trained state.
    if (source.backgroundModelComponents > 0 && static_cast<int32_t>(i) == trainedIndex["bghmm"]) {
      // One envelope of the phone states for all three states: computed once a frame.
      const int32_t first = model.stateIndex[0];
      if (first < 0 || first >= static_cast<int32_t>(trained.states.size()))
        return Fail("a trained model names a missing state");
      auto envelope = PhoneEnvelope(trained, trained.states[static_cast<size_t>(first)],
                                    source.backgroundModelComponents, source.backgroundModelOffset);
      if (!envelope) return Fail(envelope.reason());
      // The current size is the index the envelope gets from the push on the next line, so the two
      // lines must stay in this order.
      model.stateIndex.fill(static_cast<int32_t>(unit.states.size()));
      unit.states.push_back(std::move(*envelope));
    } else if (Status taken = TakeStates(trained, model, unit, stateMap); !taken) {
      return Fail(taken.reason());
    }
    const int32_t t = model.transitionIndex;
    if (t < 0 || t >= static_cast<int32_t>(trained.transitions.size()))
      return Fail("a trained model names a missing transition matrix");
    // Models that share a trained matrix go on sharing one copy in the unit.
    auto [it, added] = transitionMap.emplace(t, static_cast<int32_t>(unit.transitions.size()));
    if (added) unit.transitions.push_back(trained.transitions[t]);
    model.transitionIndex = it->second;
    // Recorded before the push, while the size still equals this model's new index.
    modelMap[static_cast<int32_t>(i)] = static_cast<int32_t>(unit.models.size());
    unit.models.push_back(model);
  }
  for (size_t e = 0; e < entries.size(); ++e) {
    LexiconEntry entry;
    entry.word = entries[e].first;
    for (int32_t id : entryModels[e]) entry.modelIds.push_back(modelMap[id]);
    phraseFile.lexicon.push_back(std::move(entry));
  }
  if (source.backgroundCompetitorModels > 0) {
    // The competitor model: the background model's states, its transitions made dearer.
    ModelFileModel competitor = unit.models[static_cast<size_t>(modelMap[trainedIndex["bghmm"]])];
    if (!MakeModelName(std::string("\"") + kBackgroundCompetitorModel + "\"", competitor.name))
      return Fail("the competitor model's name does not fit");
    ModelFileTransition transition = DearerTransition(
        unit.transitions[static_cast<size_t>(competitor.transitionIndex)], source.backgroundCompetitorPenalty);
    MakeModelName(kBackgroundCompetitorModel, transition.label);
    competitor.transitionIndex = static_cast<int32_t>(unit.transitions.size());
    unit.transitions.push_back(transition);
    const auto competitorId = static_cast<int32_t>(unit.models.size());
    unit.models.push_back(competitor);
    phraseFile.phrases.push_back({kBackgroundWord});
    // With 3 models the word gets three entries, of 1, 2 and 3 models in a row.
    for (int32_t n = 1; n <= source.backgroundCompetitorModels; ++n) {
      LexiconEntry entry;
      entry.word = kBackgroundWord;
      entry.modelIds.assign(static_cast<size_t>(n), competitorId);
      phraseFile.lexicon.push_back(std::move(entry));
    }
  }

  if (source.phoneCompetitorPhones > 0) {
    // Every phone of the trained set without context, in the trained order, as a copy with
    // dearer transitions. The copies use the trained states (shared with the unit's phrases
    // where they meet); copies of one phone share one dearer matrix.
    std::map<int32_t, int32_t> dearerMap;
    std::vector<int32_t> phoneIds;
    for (size_t i = 0; i < trained.models.size(); ++i) {
      const std::string name = ModelName(trained.models[i]);
      if (IsSpecialModel(name) || name.find_first_of("-+") != std::string::npos) continue;
      ModelFileModel copy = trained.models[i];
      if (!MakeModelName("\"" + name + kPhoneCompetitorSuffix + "\"", copy.name))
        return Fail("the phone competitor's model name of " + name + " does not fit");
      // Using the same stateMap as the phrase models is what lets both point at one copy of a
      // state.
      if (Status taken = TakeStates(trained, copy, unit, stateMap); !taken) return Fail(taken.reason());
      const int32_t t = copy.transitionIndex;
      if (t < 0 || t >= static_cast<int32_t>(trained.transitions.size()))
        return Fail("a trained model names a missing transition matrix");
      // Kept apart from transitionMap, because the plain matrix of the same trained index may
      // already be in the unit and must stay unscaled.
      auto [it, added] = dearerMap.emplace(t, static_cast<int32_t>(unit.transitions.size()));
      if (added) {
        // With a penalty of 1 and an insertion of 3, a phone that lasts five frames costs 5 + 3 =
        // 8. The matrix is labelled after the first phone that uses it.
        ModelFileTransition dearer = DearerTransition(trained.transitions[t], source.phoneCompetitorPenalty,
                                                      source.phoneCompetitorInsertion);
        if (!MakeModelName(name + kPhoneCompetitorSuffix, dearer.label))
          return Fail("the phone competitor's transition name of " + name + " does not fit");
        unit.transitions.push_back(dearer);
      }
      copy.transitionIndex = it->second;
      phoneIds.push_back(static_cast<int32_t>(unit.models.size()));
      unit.models.push_back(copy);
    }
    if (phoneIds.empty()) return Fail("the trained models have no phone for the phone competitor");
    phraseFile.phrases.push_back(
        std::vector<std::string>(static_cast<size_t>(source.phoneCompetitorPhones), kPhoneWord));
    // One entry per phone is enough for any K, since each of the K words picks its own entry: 40
    // phones give 40 entries plus the empty one, not one per string.
    for (int32_t id : phoneIds) phraseFile.lexicon.push_back({kPhoneWord, {id}});
    // No phone at all: the word may be left out, so the phrase is any string of up to K phones.
    phraseFile.lexicon.push_back({kPhoneWord, {}});
  }

  const auto model = WriteAcousticModelFile(unit);
  if (!model) return Fail("model file: " + model.reason());
  const auto phrases = WriteTaggedPhraseFile(phraseFile, key);
  if (!phrases) return Fail("phrase file: " + phrases.reason());
  return UnitFiles{*model, *phrases};
}

}  // namespace pelutiko
