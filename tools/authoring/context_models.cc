/*
 * Trains phone models that depend on their neighbours within a word and lets similar contexts
 * share states. TrainContextModels drives the work: it trains monophones, clones them per context,
 * collects state statistics and has GrowContextTree cluster these for each phone and state
 * position. BestSplit rates a question by the likelihood gained when one pooled Gaussian becomes
 * two. The finished trees also pick states for contexts that the transcripts lack. Word entries of
 * the corpus index the model set of the current stage and are rewritten when the numbering
 * changes, so the stages depend on their order.
 */
#include "tools/authoring/context_models.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace pelutiko {

namespace {

// No phone may have this name: ContextName would leave it out as if there were no neighbour.
constexpr char kEdge[] = "#";

// An edge leaves no trace in the name: left "#", phone "K" and right "AE" give "K+AE", and edges
// on both sides give "K".
std::string ContextName(const std::string& left, const std::string& phone, const std::string& right) {
  std::string name = phone;
  if (left != kEdge) name = left + "-" + name;
  if (right != kEdge) name += "+" + right;
  return name;
}

// Log-likelihood of the frames behind `s` under one diagonal Gaussian fitted to them.
double PooledLogLikelihood(const StateStatistics& s, const std::array<double, kTrainDimension>& floor) {
  // An empty set contributes nothing, and the divisions below need a positive occupancy.
  if (s.occupancy <= 0.0) return 0.0;
  static const double log2Pi = std::log(2.0 * std::numbers::pi);
  double total = 0.0;
  for (int32_t d = 0; d < kTrainDimension; ++d) {
    const double mean = s.sum[d] / s.occupancy;
    // Rounding can push the difference slightly below zero. Occupancy 4, sum 8 and squares 20 give
    // mean 2 and raw 1; with a floor of 0.5 the dimension adds log2Pi + 0 + 1. Where the floor
    // applies, raw / var drops below 1.
    const double raw = std::max(s.squares[d] / s.occupancy - mean * mean, 0.0);
    const double var = std::max(raw, floor[d]);
    total += log2Pi + std::log(var) + raw / var;
  }
  return -0.5 * s.occupancy * total;
}

// These totals simply add up, so contexts can be pooled without going back to the frames.
void AddStatistics(StateStatistics& into, const StateStatistics& s) {
  into.occupancy += s.occupancy;
  for (int32_t d = 0; d < kTrainDimension; ++d) {
    into.sum[d] += s.sum[d];
    into.squares[d] += s.squares[d];
  }
}

// Divides by the occupancy without a test, so the caller must make sure that it is positive.
TrainerMixture GaussianOf(const StateStatistics& s, const std::array<double, kTrainDimension>& floor) {
  TrainerMixture mix;
  mix.weights = {1.0};
  for (int32_t d = 0; d < kTrainDimension; ++d) {
    const double mean = s.sum[d] / s.occupancy;
    mix.means.push_back(mean);
    mix.variances.push_back(std::max(s.squares[d] / s.occupancy - mean * mean, floor[d]));
  }
  return mix;
}

// Appends copies of `from`'s silence, short pause and background model (and their
// distributions) to `to`.
void AppendSpecialModels(const TrainerModelSet& from, TrainerModelSet& to) {
  // Maps source to target distributions, so that one used by several of the special models is
  // copied once and remains shared.
  std::map<int32_t, int32_t> copied;
  auto distribution = [&](int32_t d) {
    auto [it, added] = copied.emplace(d, static_cast<int32_t>(to.distributions.size()));
    if (added) to.distributions.push_back(from.distributions[d]);
    return it->second;
  };
  for (int32_t* special : {&to.silence, &to.shortPause, &to.background}) {
    const int32_t source = special == &to.silence ? from.silence
                           : special == &to.shortPause ? from.shortPause
                                                       : from.background;
    TrainerHmm hmm = from.hmms[source];
    for (int32_t& s : hmm.states) s = distribution(s);
    // Phone clones carry their phone's index as the group; -1 is no phone's index.
    hmm.transitionGroup = -1;
    *special = static_cast<int32_t>(to.hmms.size());
    // Appending keeps the numbers of the models already in the target, so corpus words that refer
    // to them stay valid.
    to.hmms.push_back(hmm);
  }
}

// The question stays -1 when none leaves enough frames on both sides. Starting from minus infinity
// admits even a poor gain here; GrowContextTree applies minGain later.
struct Split {
  int32_t question = -1;
  double gain = -std::numeric_limits<double>::infinity();
};

Split BestSplit(const std::vector<int32_t>& members, const std::vector<ContextItem>& items,
                const std::vector<ContextQuestion>& questions, const ContextTreeOptions& options,
                const std::array<double, kTrainDimension>& floor) {
  StateStatistics all;
  for (int32_t i : members) AddStatistics(all, items[i].statistics);
  const double parent = PooledLogLikelihood(all, floor);
  Split best;
  for (size_t q = 0; q < questions.size(); ++q) {
    StateStatistics yes, no;
    for (int32_t i : members) {
      AddStatistics(questions[q].Holds(items[i].left, items[i].right) ? yes : no, items[i].statistics);
    }
    // The limit counts frames, not contexts. With a minimum of 500, a node of 1200 frames may
    // split 700 to 500, but not 800 to 400, however large the gain.
    if (yes.occupancy < options.minOccupancy || no.occupancy < options.minOccupancy) continue;
    const double gain = PooledLogLikelihood(yes, floor) + PooledLogLikelihood(no, floor) - parent;
    // Strictly greater, so the earliest of several equally good questions wins.
    if (gain > best.gain) best = {static_cast<int32_t>(q), gain};
  }
  return best;
}

// Phonetic classes of the ARPAbet phones.
struct PhoneClass {
  const char* name;
  std::vector<std::string> members;
};

// Classes may overlap. Their order here becomes the order of the questions, which decides between
// equal gains.
const std::vector<PhoneClass>& PhoneClasses() {
  static const std::vector<PhoneClass> classes = {
      {"Vowel", {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER", "EY", "IH", "IY", "OW", "OY", "UH", "UW"}},
      {"Consonant", {"B", "CH", "D", "DH", "F", "G", "HH", "JH", "K", "L", "M", "N", "NG", "P", "R", "S", "SH",
                     "T", "TH", "V", "W", "Y", "Z", "ZH"}},
      {"Stop", {"B", "D", "G", "P", "T", "K"}},
      {"VoicedStop", {"B", "D", "G"}},
      {"UnvoicedStop", {"P", "T", "K"}},
      {"Nasal", {"M", "N", "NG"}},
      {"Fricative", {"F", "V", "TH", "DH", "S", "Z", "SH", "ZH", "HH"}},
      {"VoicedFricative", {"V", "DH", "Z", "ZH"}},
      {"UnvoicedFricative", {"F", "TH", "S", "SH", "HH"}},
      {"Affricate", {"CH", "JH"}},
      {"Sibilant", {"S", "Z", "SH", "ZH", "CH", "JH"}},
      {"Liquid", {"L", "R"}},
      {"Glide", {"W", "Y"}},
      {"Approximant", {"L", "R", "W", "Y"}},
      {"VoicedConsonant", {"B", "D", "G", "V", "DH", "Z", "ZH", "JH", "M", "N", "NG", "L", "R", "W", "Y"}},
      {"Labial", {"P", "B", "M", "F", "V", "W"}},
      {"Bilabial", {"P", "B", "M"}},
      {"Labiodental", {"F", "V"}},
      {"Dental", {"TH", "DH"}},
      {"Alveolar", {"T", "D", "N", "S", "Z", "L"}},
      {"Postalveolar", {"SH", "ZH", "CH", "JH", "Y"}},
      {"Velar", {"K", "G", "NG"}},
      {"Coronal", {"T", "D", "N", "S", "Z", "L", "TH", "DH", "SH", "ZH", "CH", "JH", "R"}},
      {"FrontVowel", {"IY", "IH", "EY", "EH", "AE"}},
      {"CentralVowel", {"AH", "ER"}},
      {"BackVowel", {"AA", "AO", "UH", "UW", "OW"}},
      {"HighVowel", {"IY", "IH", "UH", "UW"}},
      {"MidVowel", {"EY", "EH", "AH", "ER", "OW", "AO"}},
      {"LowVowel", {"AE", "AA", "AW", "AY"}},
      {"Rounded", {"UW", "UH", "OW", "AO", "OY", "W"}},
      {"Diphthong", {"AW", "AY", "EY", "OW", "OY"}},
      {"FrontGlideEnd", {"AY", "EY", "OY", "IY", "Y"}},
      {"BackGlideEnd", {"AW", "OW", "UW", "W"}},
      {"Rhotic", {"ER", "R"}},
  };
  return classes;
}

}  // namespace

// The phones K, AE, T give "K+AE", "K-AE+T" and "AE-T"; an empty pronunciation gives no names.
std::vector<std::string> ContextModelNames(const std::vector<std::string>& phones) {
  std::vector<std::string> names;
  for (size_t i = 0; i < phones.size(); ++i) {
    names.push_back(ContextName(i > 0 ? phones[i - 1] : kEdge, phones[i],
                                i + 1 < phones.size() ? phones[i + 1] : kEdge));
  }
  return names;
}

// Looks only at the side that `right` selects. The edge marker is compared like a phone, so at the
// start of a word a question such as "L_Nasal" answers no.
bool ContextQuestion::Holds(const std::string& left, const std::string& rightPhone) const {
  const std::string& value = right ? rightPhone : left;
  return std::find(members.begin(), members.end(), value) != members.end();
}

std::vector<ContextQuestion> PhoneticQuestions(const std::vector<std::string>& phones) {
  std::vector<std::pair<std::string, std::vector<std::string>>> sets;
  for (const PhoneClass& c : PhoneClasses()) {
    std::vector<std::string> members;
    for (const std::string& m : c.members) {
      if (std::find(phones.begin(), phones.end(), m) != phones.end()) members.push_back(m);
    }
    if (!members.empty()) sets.emplace_back(c.name, std::move(members));
  }
  // A class cut down to one phone asks the same as that phone's own question; the class comes
  // first and so wins the tie in BestSplit.
  for (const std::string& p : phones) sets.push_back({p, {p}});
  sets.push_back({"WordEdge", {kEdge}});
  std::vector<ContextQuestion> questions;
  // All left questions precede the right ones: with S sets, questions q and q + S ask about the
  // same set. Trees store these positions, so growth and lookup must use the same vector.
  for (const bool right : {false, true}) {
    for (const auto& [name, members] : sets) questions.push_back({(right ? "R_" : "L_") + name, right, members});
  }
  return questions;
}

int32_t ContextTree::Leaf(const std::vector<ContextQuestion>& questions, const std::string& left,
                          const std::string& right) const {
  // Children are numbered after their parent, so the walk down from the root ends at a leaf. The
  // context itself need not have been among the items.
  int32_t n = 0;
  while (nodes[n].question >= 0) n = questions[nodes[n].question].Holds(left, right) ? nodes[n].yes : nodes[n].no;
  return nodes[n].leaf;
}

ContextTree GrowContextTree(const std::vector<ContextItem>& items, const std::vector<ContextQuestion>& questions,
                            const ContextTreeOptions& options, const std::array<double, kTrainDimension>& floor,
                            std::vector<int32_t>& leafOfItem) {
  ContextTree tree;
  // members, splits and tree.nodes run in parallel: index n means the same node in each of them.
  std::vector<std::vector<int32_t>> members(1);
  for (size_t i = 0; i < items.size(); ++i) members[0].push_back(static_cast<int32_t>(i));
  tree.nodes.push_back({});
  // The items of a node do not change once it exists, so its best split is computed once, on
  // creation.
  std::vector<Split> splits{BestSplit(members[0], items, questions, options, floor)};
  while (true) {
    int32_t best = -1;
    for (size_t n = 0; n < tree.nodes.size(); ++n) {
      // Passes over nodes that are already split, have no admissible question or would gain too
      // little.
      if (tree.nodes[n].question >= 0 || splits[n].question < 0 || splits[n].gain < options.minGain) continue;
      if (best < 0 || splits[n].gain > splits[best].gain) best = static_cast<int32_t>(n);
    }
    if (best < 0) break;
    const ContextQuestion& q = questions[splits[best].question];
    std::vector<int32_t> yes, no;
    for (int32_t i : members[best]) (q.Holds(items[i].left, items[i].right) ? yes : no).push_back(i);
    tree.nodes[best].question = splits[best].question;
    for (std::vector<int32_t>* side : {&yes, &no}) {
      // Nodes are addressed by index because the push_back below may move them in memory.
      const auto child = static_cast<int32_t>(tree.nodes.size());
      (side == &yes ? tree.nodes[best].yes : tree.nodes[best].no) = child;
      tree.nodes.push_back({});
      // Has to come before the move into members, which takes the items out of this side.
      splits.push_back(BestSplit(*side, items, questions, options, floor));
      members.push_back(std::move(*side));
    }
  }
  leafOfItem.assign(items.size(), -1);
  for (size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.nodes[n].question >= 0) continue;
    // Leaves are numbered in node order. If the root splits into nodes 1 and 2, and node 1 into 3
    // and 4, then nodes 2, 3 and 4 become leaves 0, 1 and 2.
    tree.nodes[n].leaf = tree.leafCount++;
    for (int32_t i : members[n]) leafOfItem[i] = tree.nodes[n].leaf;
  }
  return tree;
}

TrainerModelSet TrainContextModels(const std::vector<std::string>& phones, std::vector<TrainingUtterance>& corpus,
                                   const ContextTrainingOptions& options,
                                   const std::function<void(const std::string& stage, const IterationReport&)>& progress,
                                   ContextTrainingReport& report) {
  auto stage = [&](const char* name) {
    // The callback may be empty; it is tested on each report.
    return [&progress, name](const IterationReport& r) {
      if (progress) progress(name, r);
    };
  };
  // 1. Single-Gaussian monophones.
  TrainerModelSet mono = FlatStartModels(phones, corpus, options.training);
  TrainingOptions single = options.training;
  single.mixtures = 1;
  single.backgroundMixtures = 1;
  TrainModels(mono, corpus, single, stage("monophones"));

  // 2. Cloned to the contexts of the transcripts; each clone keeps its phone's transitions.
  TrainerModelSet cloned;
  std::map<std::string, int32_t> index;
  // baseOf, leftOf and rightOf are indexed by clone and record its phone and neighbours for the
  // trees.
  std::vector<int32_t> baseOf;
  std::vector<std::string> leftOf, rightOf;
  for (TrainingUtterance& u : corpus) {
    for (std::vector<int32_t>& word : u.words) {
      // All names of the word are taken before the loop below overwrites its entries, which are
      // monophone indices only until then.
      std::vector<std::string> names;
      for (int32_t h : word) names.push_back(mono.hmms[h].name);
      const std::vector<std::string> contextNames = ContextModelNames(names);
      for (size_t i = 0; i < word.size(); ++i) {
        auto [it, added] = index.emplace(contextNames[i], static_cast<int32_t>(cloned.hmms.size()));
        if (added) {
          TrainerHmm hmm = mono.hmms[word[i]];
          hmm.name = contextNames[i];
          // Each clone gets its own copy of the three distributions, so that contexts can drift
          // apart in training.
          for (int32_t& s : hmm.states) {
            const int32_t copy = static_cast<int32_t>(cloned.distributions.size());
            cloned.distributions.push_back(mono.distributions[s]);
            s = copy;
          }
          hmm.transitionGroup = word[i];
          cloned.hmms.push_back(hmm);
          baseOf.push_back(word[i]);
          leftOf.push_back(i > 0 ? names[i - 1] : kEdge);
          rightOf.push_back(i + 1 < word.size() ? names[i + 1] : kEdge);
        }
        word[i] = it->second;
      }
    }
  }
  // Taken before the special models are appended: clones occupy 0 to seen - 1, and the three
  // parallel vectors cover just these.
  const auto seen = static_cast<int32_t>(cloned.hmms.size());
  report.seenModels = seen;
  AppendSpecialModels(mono, cloned);
  single.flatIterations = options.untiedIterations;
  TrainModels(cloned, corpus, single, stage("untied"));

  // 3. Tied by a tree per phone and state position; a phone without training frames keeps its
  // monophone states.
  const std::vector<StateStatistics> stats = CorpusStateStatistics(cloned, corpus, options.training.threads);
  const std::array<double, kTrainDimension> floor = VarianceFloor(corpus, options.training.varianceFloor);
  const std::vector<ContextQuestion> questions = PhoneticQuestions(phones);
  TrainerModelSet tied;
  const auto phoneCount = static_cast<int32_t>(phones.size());
  std::vector<std::array<ContextTree, 3>> trees(phoneCount);
  std::vector<std::array<std::vector<int32_t>, 3>> leafDistribution(phoneCount);
  // Keeps the clones' numbers, names and trained transitions, so the corpus stays valid. The
  // states still refer to the cloned distributions until the loop below replaces them.
  tied.hmms.assign(cloned.hmms.begin(), cloned.hmms.begin() + seen);
  for (int32_t p = 0; p < phoneCount; ++p) {
    std::vector<int32_t> models;
    for (int32_t h = 0; h < seen; ++h) {
      if (baseOf[h] == p) models.push_back(h);
    }
    for (int32_t s = 0; s < 3; ++s) {
      std::vector<ContextItem> items;
      for (int32_t h : models) items.push_back({leftOf[h], rightOf[h], stats[cloned.hmms[h].states[s]]});
      std::vector<int32_t> leafOfItem;
      trees[p][s] = GrowContextTree(items, questions, options.tree, floor, leafOfItem);
      // A phone without seen contexts still has a tree of one leaf, whose pooled occupancy is
      // zero; it then takes the monophone's distribution.
      std::vector<StateStatistics> pooled(trees[p][s].leafCount);
      for (size_t i = 0; i < items.size(); ++i) AddStatistics(pooled[leafOfItem[i]], items[i].statistics);
      for (const StateStatistics& leaf : pooled) {
        // Translates a leaf number into a position among all tied distributions. If the first tree
        // has 4 leaves and the second 3, leaf 2 of the second is distribution 6.
        leafDistribution[p][s].push_back(static_cast<int32_t>(tied.distributions.size()));
        tied.distributions.push_back(leaf.occupancy > 0.0 ? GaussianOf(leaf, floor)
                                                          : mono.distributions[mono.hmms[p].states[s]]);
      }
      for (size_t i = 0; i < items.size(); ++i)
        tied.hmms[models[i]].states[s] = leafDistribution[p][s][leafOfItem[i]];
    }
  }
  // Counted before the special models add their own distributions.
  report.tiedStates = static_cast<int32_t>(tied.distributions.size());
  // Puts the special models at the same positions as in the cloned set, directly after the seen
  // contexts.
  AppendSpecialModels(cloned, tied);
  TrainingOptions grow = options.training;
  grow.flatIterations = options.tiedFlatIterations;
  TrainModels(tied, corpus, grow, stage("tied"));

  // 4. Every phone in every context, through the trees.
  TrainerModelSet all;
  // Copied whole, so that the positions in leafDistribution and in the special models' states hold
  // here too.
  all.distributions = tied.distributions;
  std::vector<std::string> contexts{kEdge};
  contexts.insert(contexts.end(), phones.begin(), phones.end());
  for (int32_t p = 0; p < phoneCount; ++p) {
    TrainerHmm model = mono.hmms[p];
    for (int32_t h = 0; h < seen; ++h) {
      if (baseOf[h] == p) {
        // The first clone stands for all clones of the phone, which carry the same transition
        // group. A phone that no transcript uses keeps its monophone's transitions.
        model.transitions = tied.hmms[h].transitions;
        break;
      }
    }
    model.transitionGroup = p;
    // The edge counts as a context on either side, so N phones give N * (N + 1) * (N + 1) models:
    // 39 phones make 62400, and the special models bring the set to 62403.
    for (const std::string& left : contexts) {
      for (const std::string& right : contexts) {
        model.name = ContextName(left, phones[p], right);
        for (int32_t s = 0; s < 3; ++s) model.states[s] = leafDistribution[p][s][trees[p][s].Leaf(questions, left, right)];
        all.hmms.push_back(model);
      }
    }
  }
  all.silence = static_cast<int32_t>(all.hmms.size());
  all.hmms.push_back(tied.hmms[tied.silence]);
  all.shortPause = static_cast<int32_t>(all.hmms.size());
  all.hmms.push_back(tied.hmms[tied.shortPause]);
  all.background = static_cast<int32_t>(all.hmms.size());
  all.hmms.push_back(tied.hmms[tied.background]);
  report.namedModels = static_cast<int32_t>(all.hmms.size());
  // The corpus names the returned set's models.
  std::map<std::string, int32_t> named;
  for (size_t h = 0; h < all.hmms.size(); ++h) named.emplace(all.hmms[h].name, static_cast<int32_t>(h));
  for (TrainingUtterance& u : corpus) {
    for (std::vector<int32_t>& word : u.words) {
      // Word entries index the tied set until this line, so the name is the bridge to the new
      // numbering. at() throws on an unknown name instead of quietly adding an entry.
      for (int32_t& h : word) h = named.at(tied.hmms[h].name);
    }
  }
  return all;
}

}  // namespace pelutiko
