// Smoothing a trained model set after training: variance scale and floor, weight floor, merging
// components, and what a smoothed file keeps of the original.
#include "tools/authoring/model_smoothing.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelutiko {

namespace {

constexpr size_t kD = kModelDimension;

double FormulaGconst(const float* variances) {
  double sum = kD * std::log(2.0 * std::numbers::pi);
  for (size_t d = 0; d < kD; ++d) sum += std::log(static_cast<double>(variances[d]));
  return sum;
}

struct Gaussian {
  float weight;
  float mean;      // the same in every dimension
  float variance;  // the same in every dimension
};

ModelFileState StateOf(const std::vector<Gaussian>& components) {
  ModelFileState state;
  for (const Gaussian& g : components) {
    state.weights.push_back(g.weight);
    for (size_t d = 0; d < kD; ++d) {
      state.means.push_back(g.mean);
      state.variances.push_back(g.variance);
    }
    state.gconsts.push_back(static_cast<float>(FormulaGconst(&state.variances[state.variances.size() - kD])));
  }
  return state;
}

// Two one-component states with means -1 and +1 and variance 1: pooled variance 2 (1 within,
// 1 between), in every dimension.
AcousticModelFile TwoStateFile() {
  AcousticModelFile file;
  file.states = {StateOf({{1.0f, -1.0f, 1.0f}}), StateOf({{1.0f, 1.0f, 1.0f}})};
  return file;
}

TEST(ModelSmoothingTest, PooledVarianceIsWithinPlusBetweenStates) {
  AcousticModelFile file = TwoStateFile();
  for (double v : PooledVariance(file)) EXPECT_DOUBLE_EQ(v, 2.0);
  // Within a state the components count by weight, and weights need not sum to 1.
  file.states = {StateOf({{3.0f, 0.0f, 1.0f}, {1.0f, 4.0f, 1.0f}})};
  for (double v : PooledVariance(file)) EXPECT_DOUBLE_EQ(v, 1.0 + 0.75 * 1.0 + 0.25 * 9.0);
}

TEST(ModelSmoothingTest, VarianceScaleAndFloor) {
  // Pooled variance 2 in every dimension (TwoStateFile); each state's variance starts at 1.
  const struct {
    double scale, floor;
    float expected;
  } cases[] = {
      {1.5, 0.0, 1.5f},
      {2.0, 0.0, 2.0f},
      {1.0, 0.25, 1.0f},  // floor 0.5, under the variance: no change
      {1.0, 1.0, 2.0f},   // floor 2 lifts it
      {1.5, 1.0, 2.0f},   // the floor applies after the scale
      {3.0, 1.0, 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << ", floor " << c.floor);
    AcousticModelFile file = TwoStateFile();
    ModelSmoothingOptions options;
    options.varianceScale = c.scale;
    options.varianceFloor = c.floor;
    ASSERT_TRUE(SmoothModelFile(file, options));
    for (const ModelFileState& state : file.states) {
      for (float v : state.variances) EXPECT_FLOAT_EQ(v, c.expected);
      // Guards against a stale gconst: the engine adds it to every frame's distance, so an
      // inflated variance without it would score as if the Gaussian grew taller, not wider.
      EXPECT_FLOAT_EQ(state.gconsts[0], static_cast<float>(FormulaGconst(state.variances.data())));
    }
    EXPECT_EQ(file.states[0].means, TwoStateFile().states[0].means);
    EXPECT_EQ(file.states[1].weights, TwoStateFile().states[1].weights);
  }
}

// A component the options leave alone keeps its gconst as stored, even one not made by the
// formula (files from elsewhere may round it otherwise); a changed one gets the formula's.
TEST(ModelSmoothingTest, OnlyChangedComponentsGetANewGconst) {
  AcousticModelFile file;
  file.states = {StateOf({{0.5f, 0.0f, 4.0f}, {0.5f, 0.0f, 0.01f}})};
  file.states[0].gconsts = {123.0f, 456.0f};
  ModelSmoothingOptions options;
  options.varianceFloor = 0.1;  // pooled variance about 2: lifts only the narrow component
  ASSERT_TRUE(SmoothModelFile(file, options));
  EXPECT_EQ(file.states[0].gconsts[0], 123.0f);
  EXPECT_FLOAT_EQ(file.states[0].gconsts[1], static_cast<float>(FormulaGconst(&file.states[0].variances[kD])));
}

TEST(ModelSmoothingTest, DefaultOptionsKeepTheFileBytes) {
  AcousticModelFile file;
  file.states = {StateOf({{0.7f, 0.3f, 0.2f}, {0.2f, -1.0f, 3.0f}, {0.1f, 2.0f, 0.5f}})};
  file.states[0].gconsts[1] = 1.0f;  // not the formula's: must survive
  const auto before = WriteAcousticModelFile(file);
  ASSERT_TRUE(before);
  ASSERT_TRUE(SmoothModelFile(file, {}));
  const auto after = WriteAcousticModelFile(file);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
}

TEST(ModelSmoothingTest, WeightFloorRaisesLightComponentsAndKeepsTheSum) {
  AcousticModelFile file;
  file.states = {StateOf({{0.9f, 0.0f, 1.0f}, {0.09f, 1.0f, 1.0f}, {0.01f, 2.0f, 1.0f}})};
  ModelSmoothingOptions options;
  options.weightFloor = 0.05;
  ASSERT_TRUE(SmoothModelFile(file, options));
  const std::vector<float>& w = file.states[0].weights;
  ASSERT_EQ(w.size(), 3u);
  EXPECT_FLOAT_EQ(w[0], 0.9f / 1.04f);
  EXPECT_FLOAT_EQ(w[1], 0.09f / 1.04f);
  EXPECT_FLOAT_EQ(w[2], 0.05f / 1.04f);
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-6);
}

TEST(ModelSmoothingTest, MergingJoinsTheClosestPairAndKeepsTheStateMoments) {
  // Components 0 and 2 nearly coincide; 1 lies far off. Cut to 2, 0 and 2 must merge.
  AcousticModelFile file;
  file.states = {StateOf({{0.3f, 0.0f, 1.0f}, {0.5f, 10.0f, 1.0f}, {0.2f, 0.1f, 1.2f}}),
                 StateOf({{1.0f, 3.0f, 2.0f}})};  // already small enough: untouched
  const AcousticModelFile before = file;
  ModelSmoothingOptions options;
  options.components = 2;
  ASSERT_TRUE(SmoothModelFile(file, options));
  const ModelFileState& s = file.states[0];
  ASSERT_EQ(s.weights.size(), 2u);
  ASSERT_EQ(s.means.size(), 2 * kD);
  ASSERT_EQ(s.variances.size(), 2 * kD);
  ASSERT_EQ(s.gconsts.size(), 2u);
  EXPECT_FLOAT_EQ(s.weights[0], 0.5f);
  EXPECT_FLOAT_EQ(s.weights[1], 0.5f);
  // The far component is kept as it was; the merged one matches the pair's first two moments.
  const int far = s.means[0] > 5.0f ? 0 : 1;
  const int merged = 1 - far;
  EXPECT_FLOAT_EQ(s.means[far * kD], 10.0f);
  EXPECT_FLOAT_EQ(s.variances[far * kD], 1.0f);
  const double mean = (0.3 * 0.0 + 0.2 * 0.1) / 0.5;
  const double second = (0.3 * (1.0 + 0.0) + 0.2 * (1.2 + 0.01)) / 0.5;
  EXPECT_NEAR(s.means[merged * kD], mean, 1e-6);
  EXPECT_NEAR(s.variances[merged * kD], second - mean * mean, 1e-6);
  EXPECT_FLOAT_EQ(s.gconsts[merged], static_cast<float>(FormulaGconst(&s.variances[merged * kD])));
  // The state's pooled moments do not move (an independent check of the merge arithmetic).
  const auto pooledBefore = PooledVariance(before);
  const auto pooledAfter = PooledVariance(file);
  for (size_t d = 0; d < kD; ++d) EXPECT_NEAR(pooledAfter[d], pooledBefore[d], 1e-4);
  EXPECT_EQ(file.states[1].means, before.states[1].means);
  EXPECT_EQ(file.states[1].gconsts, before.states[1].gconsts);
}

TEST(ModelSmoothingTest, BadOptionsAndStatesFailAndChangeNothing) {
  const auto options = [](int32_t components, double weightFloor, double scale, double floor) {
    ModelSmoothingOptions o;
    o.components = components;
    o.weightFloor = weightFloor;
    o.varianceScale = scale;
    o.varianceFloor = floor;
    return o;
  };
  const struct {
    const char* name;
    ModelSmoothingOptions options;
    bool brokenState;
  } cases[] = {
      {"zero scale", options(0, 0.0, 0.0, 0.0), false},
      {"negative scale", options(0, 0.0, -1.0, 0.0), false},
      {"scale not a number", options(0, 0.0, std::nan(""), 0.0), false},
      {"infinite scale", options(0, 0.0, INFINITY, 0.0), false},
      {"negative variance floor", options(0, 0.0, 1.0, -0.1), false},
      {"negative weight floor", options(0, -0.1, 1.0, 0.0), false},
      // Three components: a floor of 1/3 would make every weight equal, above it the sum
      // could not be 1 without going back under the floor.
      {"weight floor at 1/M", options(0, 1.0 / 3.0, 1.0, 0.0), false},
      {"weight floor at 1/M after the cut", options(2, 0.5, 1.0, 0.0), false},
      {"negative components", options(-1, 0.0, 1.0, 0.0), false},
      {"state vectors disagree", options(0, 0.0, 2.0, 0.0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcousticModelFile file;
    file.states = {StateOf({{0.5f, 0.0f, 1.0f}, {0.3f, 1.0f, 1.0f}, {0.2f, 2.0f, 1.0f}})};
    if (c.brokenState) file.states.push_back(StateOf({{1.0f, 0.0f, 1.0f}})), file.states[1].means.pop_back();
    const auto before = file.states;
    const Status status = SmoothModelFile(file, c.options);
    EXPECT_FALSE(status);
    EXPECT_FALSE(status.reason().empty());
    EXPECT_EQ(file.states[0].variances, before[0].variances);
    EXPECT_EQ(file.states[0].weights, before[0].weights);
  }
}

}  // namespace

}  // namespace pelutiko
