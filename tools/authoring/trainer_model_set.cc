// The trained set as a whole: finding a model, checking it, and writing it as a model file.
#include <algorithm>
#include <cmath>
#include <map>

#include "tools/authoring/hmm_training.h"
#include "tools/authoring/training_log_math.h"

namespace pelutiko {

// A linear scan that returns the first match, or -1 if there is none, so the result must be
// checked before it is used as an index.
int32_t TrainerModelSet::Find(const std::string& name) const {
  for (size_t i = 0; i < hmms.size(); ++i) {
    if (hmms[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// Visits distributions through the models that use them, so the failure can name a model. A
// distribution shared by several models is reported under the first of them, and one that no model
// refers to is not checked.
Status CheckFinite(const TrainerModelSet& models) {
  auto finite = [](const auto& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  for (const TrainerHmm& hmm : models.hmms) {
    bool ok = true;
    for (const auto& row : hmm.transitions) ok = ok && finite(row);
    for (int32_t d : hmm.states) {
      const TrainerMixture& mix = models.distributions[d];
      ok = ok && finite(mix.weights) && finite(mix.means) && finite(mix.variances);
    }
    if (!ok) return Fail("the model \"" + hmm.name + "\" has parameters that are not finite numbers");
  }
  return {};
}

// Writes matrices first, then states, then the models that point to both. Distributions become
// states in the same order, which is why a model's state indices can be copied unchanged.
AcousticModelFile ToModelFile(const TrainerModelSet& models) {
  AcousticModelFile file;
  file.named = true;
  std::vector<int32_t> transitionOf(models.hmms.size());
  std::map<int32_t, int32_t> groupTransition;  // group -> the file's matrix
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    const int32_t group = models.hmms[h].transitionGroup;
    // Members of a group share the matrix of the first member, which also gives it its label.
    // Groups 2, -1, 2 yield two matrices and the indices 0, 1, 0; a negative group always gets its
    // own matrix.
    if (group >= 0) {
      const auto found = groupTransition.find(group);
      if (found != groupTransition.end()) {
        transitionOf[h] = found->second;
        continue;
      }
      groupTransition[group] = static_cast<int32_t>(file.transitions.size());
    }
    ModelFileTransition t;
    MakeModelName(models.hmms[h].name, t.label);
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c)
        t.probabilities[r * 5 + c] = static_cast<float>(models.hmms[h].transitions[r][c]);
    }
    transitionOf[h] = static_cast<int32_t>(file.transitions.size());
    file.transitions.push_back(t);
  }
  for (const TrainerMixture& mix : models.distributions) {
    ModelFileState state;
    for (int32_t m = 0; m < mix.Count(); ++m) {
      double sumLog = 0.0;
      for (int32_t d = 0; d < kTrainDimension; ++d) {
        const float var = static_cast<float>(mix.variances[m * kTrainDimension + d]);
        state.means.push_back(static_cast<float>(mix.means[m * kTrainDimension + d]));
        state.variances.push_back(var);
        // Uses the variance after rounding to float, so the gconst matches what the file stores.
        sumLog += std::log(static_cast<double>(var));
      }
      state.weights.push_back(static_cast<float>(mix.weights[m]));
      state.gconsts.push_back(static_cast<float>(kTrainDimension * kLogTwoPi + sumLog));
    }
    file.states.push_back(std::move(state));
  }
  for (size_t h = 0; h < models.hmms.size(); ++h) {
    ModelFileModel model;
    // Model names carry quotation marks in the file, unlike the matrix labels above.
    MakeModelName("\"" + models.hmms[h].name + "\"", model.name);
    model.stateIndex = models.hmms[h].states;
    model.transitionIndex = transitionOf[h];
    file.models.push_back(model);
  }
  return file;
}

}  // namespace pelutiko
