/*
 * Estimates acoustic models from the mean and variance of feature frames and packs them as a model
 * file. The constructor lays down two transition matrices and three fixed models; AddPhones then
 * cuts a frame range into phones and each phone into three states. States, models and transitions
 * refer to each other by their position in file_, so entries are only appended and the order of
 * calls decides the ids. AddState also advances a shared pseudo-random number, so the same calls
 * in the same order give the same models.
 */
#include "tests/recognition/speech_models.h"

#include <cmath>

#include "speech/features/features.h"
#include "speech/recognition/utterance_scoring.h"

namespace pelutiko {

// The samples are taken by value because normalisation works in place, so the caller's recording
// keeps its level.
FeatureMatrix EvaluationFeatures(std::vector<int16_t> samples) {
  NormalizePeak(samples.data(), static_cast<int32_t>(samples.size()));
  Waveform waveform;
  // The size has to be read before the next line moves the samples away.
  waveform.sampleCount = static_cast<int32_t>(samples.size());
  waveform.samples = std::move(samples);
  return ComputeFeatures(waveform, true);
}

namespace {

ModelFileTransition Transition(std::initializer_list<std::tuple<int32_t, int32_t, float>> entries) {
  ModelFileTransition t;
  // States count from 1 and the matrix is stored row by row, five to a row: 2->3 lands at (2 - 1)
  // * 5 + 3 - 1 = 7.
  for (const auto& [from, to, p] : entries) t.probabilities[static_cast<size_t>((from - 1) * 5 + to - 1)] = p;
  return t;
}

}  // namespace

ModelBuilder::ModelBuilder(const FeatureMatrix& features, int32_t silenceFirst, int32_t silenceEnd,
                           int32_t backgroundMixtures) {
  file_.named = true;
  file_.transitions.push_back(Transition(
      {{1, 2, 1.0f}, {2, 2, 0.6f}, {2, 3, 0.4f}, {3, 3, 0.6f}, {3, 4, 0.4f}, {4, 4, 0.6f}, {4, 5, 0.4f}}));
  // Matrix 1 serves "sp": 1->5 skips the model altogether and state 2 leaves straight for 5, so
  // states 3 and 4 are never entered. Matrix 0 above serves all the other models.
  file_.transitions.push_back(Transition({{1, 2, 0.7f}, {1, 5, 0.3f}, {2, 2, 0.6f}, {2, 5, 0.4f}}));
  const int32_t sil = AddState(features, silenceFirst, silenceEnd, 1, 1.0f);
  // "sil", "sp" and "bghmm" must be added first and in this order, as kSilence, kShortPause and
  // kBackground are fixed at 0, 1 and 2.
  AddModel("\"sil\"", sil, sil, sil, 0);
  AddModel("\"sp\"", sil, sil, sil, 1);
  const int32_t bg = AddState(features, 0, features.rows, backgroundMixtures, 4.0f);
  AddModel("\"bghmm\"", bg, bg, bg, 0);
}

std::vector<uint8_t> ModelBuilder::Bytes() const { return *WriteAcousticModelFile(file_); }

int32_t ModelBuilder::AddModel(const std::string& name, int32_t s2, int32_t s3, int32_t s4,
                               int32_t transition) {
  ModelFileModel model;
  MakeModelName(name, model.name);
  model.stateIndex = {s2, s3, s4};
  model.transitionIndex = transition;
  file_.models.push_back(model);
  return static_cast<int32_t>(file_.models.size() - 1);
}

int32_t ModelBuilder::AddState(const FeatureMatrix& features, int32_t first, int32_t end, int32_t mixtures,
                               float varianceScale) {
  constexpr int32_t d = kModelDimension;
  std::vector<double> mean(d, 0.0), var(d, 0.0);
  // An empty range would otherwise divide by zero. It yields a mean of 0 and just the variance
  // floor.
  const int32_t n = std::max(1, end - first);
  for (int32_t t = first; t < end; ++t)
    for (int32_t i = 0; i < d; ++i) mean[i] += features.Row(t)[i];
  for (double& m : mean) m /= n;
  for (int32_t t = first; t < end; ++t)
    for (int32_t i = 0; i < d; ++i) var[i] += std::pow(features.Row(t)[i] - mean[i], 2);
  ModelFileState state;
  double weightTotal = 0.0;
  std::vector<float> weights;
  for (int32_t k = 0; k < mixtures; ++k) {
    // Components spread round the mean, with uneven weights, so that several contribute.
    random_ = random_ * 1103515245u + 12345u;
    // Bits 16 to 23 give a raw weight from 1 to 2, so no component can vanish once the weights are
    // divided by their total.
    weights.push_back(1.0f + static_cast<float>(random_ >> 16 & 0xff) / 255.0f);
    weightTotal += weights.back();
    double gconst = d * std::log(2.0 * M_PI);
    for (int32_t i = 0; i < d; ++i) {
      random_ = random_ * 1103515245u + 12345u;
      // Sixteen random bits become an offset of -0.3 to 0.3 standard deviations.
      const double spread = (static_cast<double>(random_ >> 16 & 0xffff) / 65535.0 - 0.5) * 0.6;
      // The 0.05 keeps the variance above zero for a single frame or a constant feature, where the
      // logarithm and the later division would fail.
      const double v = (var[i] / n + 0.05) * varianceScale;
      state.means.push_back(static_cast<float>(mean[i] + (mixtures > 1 ? spread * std::sqrt(v) : 0.0)));
      state.variances.push_back(static_cast<float>(v));
      // The logarithm is taken of the rounded float that is stored, so gconst agrees with the
      // variances in the file.
      gconst += std::log(static_cast<float>(v));
    }
    state.gconsts.push_back(static_cast<float>(gconst));
  }
  for (float w : weights) state.weights.push_back(static_cast<float>(w / weightTotal));
  file_.states.push_back(std::move(state));
  return static_cast<int32_t>(file_.states.size() - 1);
}

std::vector<int32_t> ModelBuilder::AddPhones(const FeatureMatrix& features, int32_t first, int32_t end,
                                             int32_t phoneCount, int32_t mixtures,
                                             const std::string& prefix) {
  std::vector<int32_t> ids;
  const double length = static_cast<double>(end - first) / phoneCount;
  for (int32_t p = 0; p < phoneCount; ++p) {
    int32_t states[3];
    for (int32_t s = 0; s < 3; ++s) {
      const auto a = first + static_cast<int32_t>(length * (p + s / 3.0));
      // For frames 30 to 90 and 6 phones the length is 10, and phone 0 gets 30-33, 33-36 and
      // 36-40. In a very short range b is still at least a + 1, so each state has a frame and
      // neighbours may share one.
      const auto b = std::max(a + 1, first + static_cast<int32_t>(length * (p + (s + 1) / 3.0)));
      states[s] = AddState(features, a, b, mixtures, 1.0f);
    }
    ids.push_back(AddModel("\"" + prefix + std::to_string(p) + "\"", states[0], states[1], states[2], 0));
  }
  return ids;
}

// ids must be empty or hold at least six entries.
LinePhraseRecord TwoWordRecord(std::vector<std::string> words, const std::vector<int32_t>& ids) {
  LinePhraseRecord r;
  // The count is taken before the words are moved.
  r.wordValues.assign(words.size(), 1);
  r.words = std::move(words);
  if (!ids.empty())
    r.modelIds = {ModelBuilder::kSilence,    ids[0], ids[1], ids[2],
                  ModelBuilder::kShortPause, ids[3], ids[4], ids[5],
                  ModelBuilder::kSilence};
  return r;
}

}  // namespace pelutiko
