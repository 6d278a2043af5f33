#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/authoring/hmm_training.h"

namespace pelutiko {

// Context-dependent phone models: word-internal triphones whose states are tied by one
// phonetic decision tree per phone and state position.
//
// Names: a phone with both neighbours inside its word is "L-P+R", with only a right one "P+R",
// with only a left one "L-P", and a word of one phone is "P". Across words no context is used
// (the short pause and silence sit between words). The model file written from the trees holds
// every name of every phone in every context, the ones training never saw mapped through the
// trees, so that a unit builder needs nothing but the model file: it looks up the names of a
// pronunciation and finds the tied states.

// The model names of a pronunciation's phones, one per phone.
std::vector<std::string> ContextModelNames(const std::vector<std::string>& phones);

// A question of a tree: is the left (or right) neighbour in the class? The word edge is the
// member "#".
struct ContextQuestion {
  std::string name;  // e.g. "L_Nasal"
  bool right = false;
  std::vector<std::string> members;
  bool Holds(const std::string& left, const std::string& right) const;
};

// The questions over the phones of the pronunciation dictionary's set (ARPAbet): phonetic
// classes, each single phone and the word edge, asked of either side. Members that are not in
// `phones` are dropped, and so are classes left empty.
std::vector<ContextQuestion> PhoneticQuestions(const std::vector<std::string>& phones);

struct ContextTreeOptions {
  double minGain = 1500.0;      // log-likelihood a split must gain (natural log, over the frames)
  double minOccupancy = 500.0;  // frames each leaf must keep
};

// One tree's input: a context seen in training and the statistics of its state.
struct ContextItem {
  std::string left, right;  // "#" at the word edge
  StateStatistics statistics;
};

// A grown tree: inner nodes ask a question, leaves hold a leaf number from 0.
struct ContextTree {
  struct Node {
    int32_t question = -1;  // index into the questions; -1 at a leaf
    int32_t yes = -1, no = -1;
    int32_t leaf = -1;
  };
  std::vector<Node> nodes;  // nodes[0] is the root
  int32_t leafCount = 0;
  int32_t Leaf(const std::vector<ContextQuestion>& questions, const std::string& left,
               const std::string& right) const;
};

// Greedy top-down growth: the leaf whose best question gains most is split, while a split gains
// at least minGain and leaves both sides at least minOccupancy frames. `leafOfItem` receives each
// item's leaf. Variances are floored by `floor` as in training.
ContextTree GrowContextTree(const std::vector<ContextItem>& items, const std::vector<ContextQuestion>& questions,
                            const ContextTreeOptions& options, const std::array<double, kTrainDimension>& floor,
                            std::vector<int32_t>& leafOfItem);

struct ContextTrainingOptions {
  TrainingOptions training;        // mixtures of the tied states and the background model, threads
  int32_t untiedIterations = 3;    // re-estimations of the cloned single-Gaussian triphones
  int32_t tiedFlatIterations = 2;  // re-estimations of the tied single Gaussians before splitting
  ContextTreeOptions tree;
};

struct ContextTrainingReport {
  int32_t seenModels = 0;   // distinct context models of the training transcripts
  int32_t tiedStates = 0;   // states of the phone models after tying
  int32_t namedModels = 0;  // models of the written set, every context
};

// The whole training: single-Gaussian monophones from a flat start, cloned to the contexts of
// `corpus` (whose words hold the monophones' indices in `phones` order and are rewritten to
// the returned set's context models), re-estimated, tied by the trees, re-estimated with mixture splitting, then
// expanded to every context. Deterministic like TrainModels.
TrainerModelSet TrainContextModels(const std::vector<std::string>& phones, std::vector<TrainingUtterance>& corpus,
                                   const ContextTrainingOptions& options,
                                   const std::function<void(const std::string& stage, const IterationReport&)>& progress,
                                   ContextTrainingReport& report);

}  // namespace pelutiko
