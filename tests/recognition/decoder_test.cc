// Viterbi decoding on hand-made models whose answers can be worked out by hand. Every search
// test runs both the batched Run and the plain frame-by-frame search.

#include <gtest/gtest.h>

#include <cmath>

#include "speech/recognition/compiled_search.h"
#include "speech/recognition/recognition_network.h"
#include "speech/recognition/viterbi_decoder.h"
#include "tests/recognition/toy_models.h"

namespace pelutiko {

namespace {

// The expected values repeat the decoder's float and double roundings, because the tests compare
// with exact equality.
const double kLn2 = std::log(2.0);
const double kHalf = static_cast<double>(static_cast<float>(std::log(0.5)));  // ln 0.5 as stored

// -1e10 is log zero. The drop limit is ln(1e10), about 23.03: a gap of 23.1 loses the smaller
// term, while a gap of 23 still adds it.
TEST(LogAddTest, Table) {
  struct Case {
    double x, y, expected;
  };
  const Case cases[] = {
      {-1e10, -1e10, -1e10},
      {-3.0, -1e10, -3.0},
      {-1e10, -3.0, -3.0},
      {0.0, -1e10, 0.0},
      {-4.9e9, -1e10, -4.9e9},
      {-6e9, -1e10, -1e10},  // a sum below -5e9 is log zero
      {-6e9, -6e9, -1e10},
      {0.0, 0.0, kLn2},
      {-1.0, -1.0, -1.0 + kLn2},
      {-1.0, -24.1, -1.0},  // more than ln(1e10) apart: the smaller term is dropped
      {-24.0, -1.0, -1.0 + std::log(1.0 + std::exp(-23.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " + " << c.y);
    EXPECT_EQ(LogAdd(c.x, c.y), c.expected);
  }
}

// With unit variance a component scores minus half the squared distance: mean 2 and value 5 give
// -4.5.
TEST(StateLogLikelihoodTest, MixturesWorkedByHand) {
  // Both equal components lie 1 away from the value, so each contributes ln 0.5 - 0.5, rounded to
  // float after every step.
  const double term = static_cast<float>(static_cast<float>(std::log(0.5)) + -0.5f);
  // ln(1.1e-5) is about -11.42 and passes the -11.5 limit. ln(1.01e-5) is about -11.503 and does
  // not, even though that weight is above 1e-5.
  const double small = static_cast<float>(std::log(static_cast<double>(1.1e-5f)));
  struct Case {
    const char* name;
    StateDistribution state;
    float v;
    double expected;
  };
  const Case cases[] = {
      {"one component", UnitGaussian(2.0f), 5.0f, -4.5},
      {"two equal components", Mixture({{0.5f, 0.0f}, {0.5f, 2.0f}}), 1.0f, term + kLn2},
      {"weight below 1e-5 adds nothing", Mixture({{1e-6f, 0.0f}, {1.0f, 4.0f}}), 0.0f, -8.0},
      {"log weight below -11.5 adds nothing", Mixture({{1.01e-5f, 0.0f}, {1.0f, 4.0f}}), 0.0f, -8.0},
      {"log weight above -11.5 adds", Mixture({{1.1e-5f, 0.0f}, {1.0f, 4.0f}}), 0.0f,
       -8.0 + std::log(1.0 + std::exp(small + 8.0))},
      {"every component skipped", Mixture({{1e-6f, 0.0f}, {0.0f, 1.0f}}), 0.0f, -1e10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MixtureLogLikelihood(c.state, Frame(c.v).data()), c.expected);
  }
}

// The frame value 2 is 1 away from the means 1, 3 and 1, so each state scores -0.5. Three
// different states make three evaluations and a total of -1.5, and the repeated request adds
// nothing.
TEST(StateLogLikelihoodTest, CachesPerFrameAndKeepsFrameStatistics) {
  ToyModels toy;
  const int32_t a = toy.AddModel(1.0f, 3.0f, 1.0f, LeftToRight());  // states 2 and 4 differ, same means
  FrameScorer scorer(&toy.set);
  scorer.ResetFrame();
  // The best score starts at log zero, so the first real score replaces it.
  EXPECT_EQ(scorer.FrameBest(), -1e10);
  const std::vector<float> x = Frame(2.0f);
  EXPECT_EQ(scorer.StateLogLikelihood(x.data(), a, 2), -0.5);
  EXPECT_EQ(scorer.StateLogLikelihood(x.data(), a, 2), -0.5);  // cached: not counted again
  EXPECT_EQ(scorer.StateLogLikelihood(x.data(), a, 3), -0.5);
  EXPECT_EQ(scorer.StateLogLikelihood(x.data(), a, 4), -0.5);
  EXPECT_EQ(scorer.FrameEvaluations(), 3);
  EXPECT_EQ(scorer.FrameTotal(), -1.5);
  EXPECT_EQ(scorer.FrameBest(), -0.5);

  // The cache holds until the next frame's reset, whatever frame is passed.
  const std::vector<float> y = Frame(0.0f);
  EXPECT_EQ(scorer.StateLogLikelihood(y.data(), a, 2), -0.5);
  scorer.ResetFrame();
  EXPECT_EQ(scorer.StateLogLikelihood(y.data(), a, 2), -0.5);
  // Scored anew after the reset: 0 is 3 away from the mean 3, which gives -4.5 where the earlier
  // frame gave -0.5.
  EXPECT_EQ(scorer.StateLogLikelihood(y.data(), a, 3), -4.5);
  EXPECT_EQ(scorer.FrameEvaluations(), 2);
}

// A score of exactly 0 is not taken from the cache, so three requests count as three evaluations.
// A search that wants the same frame statistics has to repeat these counts.
TEST(StateLogLikelihoodTest, ExactZeroIsRecomputedAndCountedEveryTime) {
  ToyModels toy;
  const int32_t a = toy.AddModel(0.0f, 5.0f, 5.0f, LeftToRight());
  FrameScorer scorer(&toy.set);
  scorer.ResetFrame();
  const std::vector<float> x = Frame(0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scorer.StateLogLikelihood(x.data(), a, 2), 0.0);
  EXPECT_EQ(scorer.FrameEvaluations(), 3);
  EXPECT_EQ(scorer.FrameBest(), 0.0);
  EXPECT_EQ(scorer.FrameTotal(), 0.0);
}

// Runs the whole utterance with the batched or the plain search, keeping every cell's score
// for inspection.
void Search(ViterbiDecoder& decoder, const FeatureMatrix& features, bool batched) {
  // Keeps the scores of every row, so tests can read Cell().score for early frames and not just
  // the last one.
  decoder.SetKeepAllScores(true);
  // Prepare sizes the trellis for the number of frames and has to succeed before either search
  // runs.
  ASSERT_TRUE(decoder.Prepare(features.rows));
  if (batched) {
    decoder.Run(features, 0, features.rows);
  } else {
    decoder.RunStraightforward(features, 0, features.rows);
  }
  EXPECT_EQ(decoder.FramesDone(), features.rows);
}

// The parameter selects the search: true is the batched Run, false the frame-by-frame one. Each
// test fills toy and network first and then calls Decode once.
class DecoderTest : public testing::TestWithParam<bool> {
 protected:
  void Decode(const FeatureMatrix& features) {
    decoder.SetNetwork(&network);
    decoder.SetModels(&toy.set);
    Search(decoder, features, GetParam());
  }
  // A back pointer of -1 marks a cell no path has reached. Each node owns three cells, for its
  // states 2 to 4, so state s of node n is cell 3 * n + s - 2.
  bool Live(int32_t row, int32_t cell) const { return decoder.Cell(row, cell).backPointer != -1; }

  ToyModels toy;
  RecognitionNetwork network;
  ViterbiDecoder decoder;
};

INSTANTIATE_TEST_SUITE_P(BatchedAndPlain, DecoderTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Batched" : "Plain"; });

TEST_P(DecoderTest, FirstFrameHoldsOnlyStateTwoOfTheStartNodes) {
  const int32_t a = toy.AddModel(1.0f, 2.0f, 3.0f, LeftToRight());
  const int32_t b = toy.AddModel(4.0f, 2.0f, 3.0f, LeftToRight());
  AddPhraseFromModels(network, {a, b}, -1);
  AddPhraseFromModels(network, {b}, -1);
  // Value 0 is 1 away from a's first mean and 4 away from b's, which gives -0.5 and -8. Only these
  // two states are scored, so the frame mean is -4.25.
  Decode(Frames({0.0f}));
  // Nodes 0 (a) and 2 (b) start; node 1 (b, second in the chain) does not.
  EXPECT_EQ(decoder.Cell(0, 0).score, -0.5);
  // A start cell has no predecessor but must not look dead, so it holds 0 and not -1.
  EXPECT_EQ(decoder.Cell(0, 0).backPointer, 0);
  EXPECT_EQ(decoder.Cell(0, 6).score, -8.0);
  for (int32_t cell : {1, 2, 3, 4, 5, 7, 8}) EXPECT_FALSE(Live(0, cell)) << cell;
  EXPECT_EQ(decoder.FrameBest()[0], -0.5);
  EXPECT_EQ(decoder.FrameMean()[0], -4.25);
}

TEST_P(DecoderTest, ScoresFollowTheBestPathWorkedByHand) {
  const int32_t a = toy.AddModel(0.0f, 2.0f, 4.0f, LeftToRight());
  AddPhraseFromModels(network, {a}, -1);
  Decode(Frames({0.0f, 2.0f, 4.0f}));
  // Frame 1: state 2 stays (-0.5 ln 2 - 2) or goes to 3 (ln 0.5 + 0).
  EXPECT_EQ(decoder.Cell(1, 0).score, (kHalf + 0.0) + -2.0);
  EXPECT_EQ(decoder.Cell(1, 1).score, (kHalf + 0.0) + 0.0);
  // State 4 cannot be reached yet: these transitions have no step from 2 to 4.
  EXPECT_FALSE(Live(1, 2));
  // Frame 2: state 4 from state 3.
  EXPECT_EQ(decoder.Cell(2, 2).score, (kHalf + decoder.Cell(1, 1).score) + 0.0);
  EXPECT_EQ(decoder.Cell(2, 2).backPointer, 1);
  EXPECT_EQ(decoder.Cell(2, 2).stateScore, 0.0);
  const auto alignment = decoder.Backtrace(0);
  ASSERT_TRUE(alignment);
  ASSERT_EQ(alignment->size(), 3u);
  // A state code is the model id times ten plus the state, so model 3 in state 4 would be 34.
  EXPECT_EQ((*alignment)[0].stateCode, a * 10 + 2);
  EXPECT_EQ((*alignment)[1].stateCode, a * 10 + 3);
  EXPECT_EQ((*alignment)[2].stateCode, a * 10 + 4);
  EXPECT_EQ((*alignment)[2].pathScore, decoder.Cell(2, 2).score);
  // Nodes of a phrase built directly from models belong to no word.
  EXPECT_EQ((*alignment)[0].wordIndex, -1);
}

TEST_P(DecoderTest, LogZeroTransitionIsNeverTaken) {
  // State 3 can only be reached through 2->3, which does not exist: it never becomes live,
  // and state 4 is reached straight from 2.
  const int32_t a = toy.AddModel(
      0.0f, 0.0f, 0.0f,
      Transitions(
          {{1, 2, 1.0}, {2, 2, 0.5}, {2, 3, 0.0}, {2, 4, 0.5}, {3, 4, 1.0}, {4, 4, 0.5}, {4, 5, 0.5}}));
  AddPhraseFromModels(network, {a}, -1);
  Decode(Frames({0.0f, 0.0f, 0.0f, 0.0f}));
  // Cell 1 is state 3. Treating ln 0 as a merely very low score would make it live.
  for (int32_t t = 0; t < 4; ++t) EXPECT_FALSE(Live(t, 1)) << t;
  EXPECT_TRUE(Live(1, 2));
}

TEST_P(DecoderTest, ModelWithEntryToExitIsCrossedWithinTheFrame) {
  const int32_t a =
      toy.AddModel(0.0f, 0.0f, 0.0f, Transitions({{1, 2, 1.0}, {2, 4, 1.0}, {4, 5, 1.0}}));  // 2 frames
  // The 0.75 from state 1 to state 5 lets a path pass this model without spending a frame on it.
  const int32_t tee = toy.AddModel(9.0f, 9.0f, 9.0f, Transitions({{1, 2, 0.25}, {1, 5, 0.75}, {2, 5, 1.0}}));
  const int32_t c = toy.AddModel(1.0f, 1.0f, 1.0f, LeftToRight());
  AddPhraseFromModels(network, {a, tee, c}, -1);
  Decode(Frames({0.0f, 0.0f, 1.0f}));
  // Frame 2: a's state 4 (cell 2) exits into the tee's state 2 and, through the tee, into
  // c's state 2, both in the same frame, both from cell 2 of frame 1.
  const double exitScore = decoder.Cell(1, 2).score + 0.0;  // ln 1 for 4->5
  // Cell 3 is state 2 of the crossable model. Its mean 9 is 8 away from the value 1, hence the -32
  // in its score.
  EXPECT_EQ(decoder.Cell(2, 3).backPointer, 2);
  EXPECT_EQ(decoder.Cell(2, 3).score,
            (static_cast<double>(static_cast<float>(std::log(0.25))) + exitScore) + -32.0);
  // The back pointer names the last cell that consumed a frame, so the crossed model leaves no
  // trace in it.
  EXPECT_EQ(decoder.Cell(2, 6).backPointer, 2);
  EXPECT_EQ(decoder.Cell(2, 6).score,
            ((exitScore + static_cast<double>(static_cast<float>(std::log(0.75)))) + 0.0) + 0.0);
  // The last node is number 2, yet the result is 0: BestEnd returns an index into endNodes, not a
  // node number.
  EXPECT_EQ(decoder.BestEnd(0), 0);
}

TEST_P(DecoderTest, EqualTotalsKeepTheLowerSourceCell) {
  const int32_t a = toy.AddModel(0.0f, 0.0f, 0.0f, Transitions({{1, 2, 1.0}, {2, 5, 1.0}}));
  const int32_t c = toy.AddModel(0.0f, 0.0f, 0.0f, LeftToRight());
  // Two identical start nodes, both leading into one node: its first frame ties.
  const int32_t n0 = AddNode(network, a, -1);
  const int32_t n1 = AddNode(network, a, -1);
  const int32_t n2 = AddNode(network, c, 0);
  // Start nodes and links are given in reverse, so the expected winner follows from the cell
  // number and not from the order of insertion.
  network.startNodes = {n1, n0};
  network.endNodes = {n2};
  LinkNodes(network, n1, n2);
  LinkNodes(network, n0, n2);
  Decode(Frames({0.0f, 0.0f}));
  // Cells 0 and 3 offer the same total, and the lower one has to win in both searches, or their
  // alignments would differ.
  EXPECT_EQ(decoder.Cell(1, 3 * n2).backPointer, 3 * n0);
}

// Three identical phrases end with the same score. Arguments outside the three ends, 3 and -1,
// give -1.
TEST_P(DecoderTest, BestEndPrefersTheEarlierOfEqualEnds) {
  const int32_t a = toy.AddModel(0.0f, 1.0f, 2.0f, LeftToRight());
  AddPhraseFromModels(network, {a}, -1);
  AddPhraseFromModels(network, {a}, -1);
  AddPhraseFromModels(network, {a}, -1);
  Decode(Frames({0.0f, 1.0f, 2.0f}));
  EXPECT_EQ(decoder.BestEnd(0), 0);
  EXPECT_EQ(decoder.BestEnd(1), 1);
  EXPECT_EQ(decoder.BestEnd(2), 2);
  EXPECT_EQ(decoder.BestEnd(3), -1);
  EXPECT_EQ(decoder.BestEnd(-1), -1);
}

TEST_P(DecoderTest, BestEndTakesAnEndScoringExactlyZeroForNoValue) {
  // The first frame scores -0.5 in node 0 and exactly 0 in node 1 (mean 0, frame 0): the
  // higher score of node 1 counts as no value at all.
  const int32_t a = toy.AddModel(0.0f, 0.0f, 0.0f, LeftToRight());
  const int32_t b = toy.AddModel(1.0f, 1.0f, 1.0f, LeftToRight());
  AddPhraseFromModels(network, {b}, -1);
  AddPhraseFromModels(network, {a}, -1);
  Decode(Frames({0.0f}));
  ASSERT_EQ(decoder.Cell(0, 3).score, 0.0);
  // After one frame just state 2 of each end node is live, and that is enough for an end to count.
  EXPECT_EQ(decoder.BestEnd(0), 0);
  EXPECT_EQ(decoder.BestEnd(1), -1);
  // Backtrace goes by live cells, not by scores.
  EXPECT_TRUE(decoder.Backtrace(network.endNodes[1]));
}

TEST_P(DecoderTest, UnreachableEndHasNoBestEndAndNoAlignment) {
  const int32_t a = toy.AddModel(0.0f, 0.0f, 0.0f, LeftToRight());
  // Three frames in each of the first two nodes and one in the last make the 7.
  AddPhraseFromModels(network, {a, a, a}, -1);  // needs 7 frames to reach the last node
  Decode(Frames({0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(decoder.BestEnd(0), -1);
  EXPECT_FALSE(decoder.Backtrace(network.endNodes[0]));
}

// Two frames get no further than state 3. Backtrace then starts from the highest live state of the
// end node.
TEST_P(DecoderTest, BacktraceStartsInStateThreeWhenStateFourIsEmpty) {
  const int32_t a = toy.AddModel(0.0f, 0.0f, 0.0f, LeftToRight());
  AddPhraseFromModels(network, {a}, -1);
  Decode(Frames({0.0f, 0.0f}));
  ASSERT_FALSE(Live(1, 2));
  const auto alignment = decoder.Backtrace(0);
  ASSERT_TRUE(alignment);
  EXPECT_EQ((*alignment)[1].stateCode, a * 10 + 3);
  EXPECT_EQ((*alignment)[0].stateCode, a * 10 + 2);
}

// Compares the search under test with the other one, cell by cell and with exact equality.
TEST_P(DecoderTest, CellsAndFrameStatisticsAgreeWithThePlainSearch) {
  // A lexicon-shaped network with a crossable pause, shared states and ties everywhere.
  const int32_t sil = toy.AddModel(0.0f, 0.0f, 0.0f, LeftToRight());
  const int32_t sp =
      toy.AddModel(0.5f, 0.5f, 0.5f, Transitions({{1, 2, 0.5}, {1, 5, 0.5}, {2, 2, 0.5}, {2, 5, 0.5}}));
  const int32_t p = toy.AddModel(1.0f, 2.0f, 3.0f, LeftToRight());
  const int32_t q = toy.AddModel(3.0f, 2.0f, 1.0f, LeftToRight());
  // Takes one state from each of three models, so different nodes ask for the same state within a
  // frame and the cache comes into play.
  const int32_t shared = toy.AddModel(toy.set.models[p].stateIndex[0], toy.set.models[q].stateIndex[1],
                                      toy.set.models[sil].stateIndex[2], toy.set.models[p].transitionIndex);
  AddBackgroundLoop(network, {q}, sp, sp);
  PhraseEntry phrase;
  phrase.wordCount = 2;
  phrase.words = {"x", "y"};
  // x has two pronunciations and y has an empty one besides q, which exercises alternatives and a
  // word without models.
  Lexicon lexicon = {{"x", {p, q}}, {"x", {shared}}, {"y", {q}}, {"y", {}}};
  AddPhraseFromLexicon(network, phrase, lexicon, sil, sp);
  AddPhraseFromModels(network, {sil, p, sp, q, shared, sil}, sp);
  const FeatureMatrix features = Frames({0, 0, 1, 2, 3, 3, 2, 1, 1, 2, 3, 0, 0.5, 0, 0, 0, 4, 0});
  Decode(features);
  ViterbiDecoder plain;
  AcousticModelSet copy = toy.set;
  plain.SetNetwork(&network);
  plain.SetModels(&copy);
  // Runs whichever search the parameter did not choose, so in the Plain variant the decoder called
  // plain is the batched one.
  Search(plain, features, !GetParam());
  for (int32_t t = 0; t < features.rows; ++t) {
    EXPECT_EQ(decoder.FrameBest()[t], plain.FrameBest()[t]) << t;
    EXPECT_EQ(decoder.FrameMean()[t], plain.FrameMean()[t]) << t;
    for (int32_t c = 0; c < decoder.CellsPerRow(); ++c) {
      const TrellisCell x = decoder.Cell(t, c);
      const TrellisCell y = plain.Cell(t, c);
      ASSERT_EQ(x.backPointer, y.backPointer) << t << " " << c;
      // The scores of dead cells are not part of the agreement between the searches.
      if (x.backPointer == -1) continue;
      EXPECT_EQ(x.score, y.score) << t << " " << c;
      EXPECT_EQ(x.stateScore, y.stateScore) << t << " " << c;
    }
  }
  // These describe the last frame. Its value 0 meets silence states of mean 0, whose scores of
  // exactly 0 are counted anew on each request, so both searches must make the same requests.
  EXPECT_EQ(decoder.Scorer().FrameTotal(), plain.Scorer().FrameTotal());
  EXPECT_EQ(decoder.Scorer().FrameEvaluations(), plain.Scorer().FrameEvaluations());
  for (size_t s = 0; s < copy.states.size(); ++s)
    EXPECT_EQ(decoder.Scorer().CachedScore(static_cast<int32_t>(s)),
              plain.Scorer().CachedScore(static_cast<int32_t>(s)));
}

// The batched search without kept scores: the same live cells, sources, best ends and
// alignments as the plain search, also when cells have so many predecessors that the
// trellis needs two or four bytes per cell.
TEST(CompactTrellisTest, AgreesWithThePlainSearchForEverySlotWidth) {
  // 3 predecessors fit in one byte, 300 exceed its 256 values, and 70000 exceed the 65536 of two
  // bytes.
  for (int32_t fillers : {3, 300, 70000}) {
    SCOPED_TRACE(fillers);
    ToyModels toy;
    const int32_t hub = toy.AddModel(0.5f, 0.5f, 0.5f, LeftToRight());
    std::vector<int32_t> fillerModels;
    for (int32_t f = 0; f < 4; ++f)
      fillerModels.push_back(toy.AddModel(0.1f * f, 1.0f, 2.0f - f, LeftToRight()));
    RecognitionNetwork network;
    std::vector<int32_t> loop;
    // The filler nodes take turns with four models, so the network grows while the number of
    // states stays small.
    for (int32_t f = 0; f < fillers; ++f) loop.push_back(fillerModels[static_cast<size_t>(f % 4)]);
    AddBackgroundLoop(network, loop, hub, -1);
    AddPhraseFromModels(network, {hub, fillerModels[1], fillerModels[2]}, -1);
    const FeatureMatrix features = Frames({0, 1, 2, 0.5f, 1.5f, 2, 1, 0, 0, 2, 1, 0.5f});

    ViterbiDecoder plain, batched;
    for (ViterbiDecoder* decoder : {&plain, &batched}) {
      decoder->SetNetwork(&network);
      decoder->SetModels(&toy.set);
    }
    Search(plain, features, false);
    ASSERT_TRUE(batched.Prepare(features.rows));
    // Two calls cover the utterance: the second goes on where the first stopped and has to give
    // the result of a single pass.
    batched.Run(features, 0, 5);
    batched.Run(features, 5, features.rows);
    for (int32_t t = 0; t < features.rows; ++t) {
      EXPECT_EQ(batched.FrameMean()[t], plain.FrameMean()[t]) << t;
      // Mismatches are counted and reported once per frame. The largest network has more than
      // 210000 cells in a row, too many for a message each.
      int32_t mismatches = 0;
      for (int32_t c = 0; c < plain.CellsPerRow(); ++c) {
        const TrellisCell x = batched.Cell(t, c);
        const TrellisCell y = plain.Cell(t, c);
        mismatches += x.backPointer != y.backPointer;
        if (y.backPointer != -1) mismatches += x.stateScore != y.stateScore;
        // Without SetKeepAllScores only the last row is compared by score; earlier rows are
        // checked by source and state score.
        if (y.backPointer != -1 && t == features.rows - 1) mismatches += x.score != y.score;
      }
      EXPECT_EQ(mismatches, 0) << t;
    }
    for (int32_t first = 0; first < 2; ++first) EXPECT_EQ(batched.BestEnd(first), plain.BestEnd(first));
    for (int32_t end : network.endNodes) {
      const auto x = batched.Backtrace(end);
      const auto y = plain.Backtrace(end);
      ASSERT_EQ(x.has_value(), y.has_value());
      // Both searches found no path to this end, which is agreement too.
      if (!y) continue;
      ASSERT_EQ(x->size(), y->size());
      for (size_t i = 0; i < y->size(); ++i) {
        EXPECT_EQ((*x)[i].stateCode, (*y)[i].stateCode) << i;
        EXPECT_EQ((*x)[i].wordIndex, (*y)[i].wordIndex) << i;
        EXPECT_EQ((*x)[i].pathScore, (*y)[i].pathScore) << i;
        EXPECT_EQ((*x)[i].stateScore, (*y)[i].stateScore) << i;
        EXPECT_EQ((*x)[i].frameBest, (*y)[i].frameBest) << i;
        EXPECT_EQ((*x)[i].frameMean, (*y)[i].frameMean) << i;
      }
    }
  }
}

// Blocks built once for a model set serve every search of that set, in whatever order its
// network uses the states, and equal a search's own blocks; blocks of another set are not used.
TEST(ModelBlocksTest, BlocksBuiltOnceGiveTheSearchesOwnBlocksBits) {
  ToyModels toy;
  std::vector<int32_t> models;
  for (int32_t m = 0; m < 6; ++m)
    models.push_back(toy.AddModel(0.3f * m, 1.0f + m, 2.5f - 0.5f * m, LeftToRight()));
  ToyModels other = toy;
  // Moves a mean of every state, so blocks built from this set would give visibly different scores
  // if the search used them.
  for (StateDistribution& state : other.set.states) state.means[0] += 1.0f;
  RecognitionNetwork network;
  // Only some of the states, the later ones first.
  AddBackgroundLoop(network, {models[4]}, models[5], -1);
  AddPhraseFromModels(network, {models[5], models[3], models[1], models[3]}, -1);
  const FeatureMatrix features = Frames({0, 1, 2, 0.5f, 1.5f, 2, 1, 0, 0, 2, 1, 0.5f, 3, 2});

  ViterbiDecoder own;
  own.SetNetwork(&network);
  own.SetModels(&toy.set);
  Search(own, features, true);
  const struct {
    const char* name;
    std::shared_ptr<const ModelBlocks> blocks;
  } cases[] = {
      {"built for the set", BuildModelBlocks(toy.set)},
      {"built for another set", BuildModelBlocks(other.set)},
  };
  // In the second case the decoder has to notice that the blocks belong to another set and still
  // match the reference search.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViterbiDecoder shared;
    shared.SetNetwork(&network);
    shared.SetModels(&toy.set);
    shared.SetModelBlocks(c.blocks);
    // The second round prepares and searches again with the same decoder, showing that nothing
    // left from the first changes the result.
    for (int32_t repeat = 0; repeat < 2; ++repeat) {
      Search(shared, features, true);
      int32_t mismatches = 0;
      for (int32_t t = 0; t < features.rows; ++t) {
        mismatches += shared.FrameBest()[t] != own.FrameBest()[t];
        mismatches += shared.FrameMean()[t] != own.FrameMean()[t];
        for (int32_t c = 0; c < own.CellsPerRow(); ++c) {
          const TrellisCell x = shared.Cell(t, c);
          const TrellisCell y = own.Cell(t, c);
          mismatches += x.backPointer != y.backPointer;
          if (y.backPointer != -1) mismatches += x.score != y.score || x.stateScore != y.stateScore;
        }
      }
      EXPECT_EQ(mismatches, 0) << repeat;
    }
  }
}

TEST(DecoderLimitsTest, RowLimitBoundsTheFramesProcessed) {
  ToyModels toy;
  RecognitionNetwork network;
  AddPhraseFromModels(network, {toy.AddModel(0.0f, 0.0f, 0.0f, LeftToRight())}, -1);
  ViterbiDecoder decoder;
  decoder.SetNetwork(&network);
  decoder.SetModels(&toy.set);
  FeatureMatrix features;
  // Five rows more than the trellis may hold. Prepare still succeeds but caps the row count, and
  // Run stops at the cap.
  ASSERT_TRUE(features.Create(kTrellisRowLimit + 5, kModelDimension));
  ASSERT_TRUE(decoder.Prepare(features.rows));
  EXPECT_EQ(decoder.RowCount(), kTrellisRowLimit);
  decoder.Run(features, 0, features.rows);
  EXPECT_EQ(decoder.FramesDone(), kTrellisRowLimit);
  EXPECT_TRUE(decoder.Backtrace(0));
  // After Clear there are no rows left, so asking for the best end gives -1.
  decoder.Clear();
  EXPECT_EQ(decoder.RowCount(), 0);
  EXPECT_EQ(decoder.FramesDone(), 0);
  EXPECT_EQ(decoder.BestEnd(0), -1);
}

// Crossable nodes in a ring could be passed round and round inside one frame, which leaves no
// order in which to settle their entry scores. A single node that needs a frame breaks the ring,
// and a chain without a ring is fine.
TEST(DecoderLimitsTest, PrepareRefusesWhatCannotBeSearched) {
  ToyModels toy;
  const int32_t tee = toy.AddModel(0.0f, 0.0f, 0.0f, Transitions({{1, 2, 0.5}, {1, 5, 0.5}, {2, 5, 1.0}}));
  const int32_t plain = toy.AddModel(0.0f, 0.0f, 0.0f, LeftToRight());
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> links;
    std::vector<int32_t> models;
    bool searchable;
  };
  const Case cases[] = {
      {"two crossable nodes in a cycle", {{0, 1}, {1, 0}}, {tee, tee}, false},
      {"a crossable node that is its own successor", {{0, 0}}, {tee}, false},
      {"a cycle broken by an emitting-only node", {{0, 1}, {1, 2}, {2, 0}}, {tee, tee, plain}, true},
      {"a chain of crossable nodes", {{0, 1}, {1, 2}}, {tee, tee, tee}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionNetwork network;
    for (int32_t m : c.models) AddNode(network, m, 0);
    for (auto [from, to] : c.links) LinkNodes(network, from, to);
    // Start and end are the same in all cases, so the links and models alone decide the outcome.
    network.startNodes = {0};
    network.endNodes = {0};
    EXPECT_EQ(HasWithinFrameCycle(network, toy.set), !c.searchable);
    ViterbiDecoder decoder;
    decoder.SetNetwork(&network);
    decoder.SetModels(&toy.set);
    EXPECT_EQ(decoder.Prepare(4), c.searchable);
    // Also runs after a refused Prepare, where the call must simply return.
    decoder.Run(Frames({0, 0, 0, 0}), 0, 4);  // harmless either way
  }
  // A node whose model id lies outside the set.
  RecognitionNetwork bad;
  // The set holds two models, so id 7 has nothing to refer to, and Prepare reports it before any
  // search can index with it.
  AddPhraseFromModels(bad, {plain, 7}, -1);
  ViterbiDecoder decoder;
  decoder.SetNetwork(&bad);
  decoder.SetModels(&toy.set);
  EXPECT_FALSE(decoder.Prepare(4));
  // Without references nothing happens.
  ViterbiDecoder empty;
  // Neither a network nor a model set has been given.
  EXPECT_FALSE(empty.Prepare(4));
}

}  // namespace

}  // namespace pelutiko
