// Node order, successor order, word indices and start/end nodes of the network builders.

#include <gtest/gtest.h>

#include "speech/recognition/recognition_network.h"

namespace pelutiko {

namespace {

// Runs the network builders on small model id lists and compares the resulting graph with tables
// written out by hand. Each table row gets a fresh network, passes through one builder and ends in
// ExpectNetwork, while the last test runs three builders on one network to check the offsets.
// Successors, starts and ends are positions in the node vector, so the tables also fix the order
// in which nodes are created.
constexpr int32_t kSil = 0, kSp = 1, kBg = 2, kA = 3, kB = 4, kC = 5, kD = 6;

// The first three vectors run parallel, one element per node, and must have equal lengths.
struct Expected {
  std::vector<int32_t> models;
  std::vector<int32_t> words;
  std::vector<std::vector<int32_t>> successors;
  std::vector<int32_t> starts;
  std::vector<int32_t> ends;
};

// The size check is fatal because the loop indexes the expected vectors by node. It returns only
// from this helper, so the caller goes on to its next case.
void ExpectNetwork(const RecognitionNetwork& network, const Expected& expected) {
  ASSERT_EQ(network.nodes.size(), expected.models.size());
  for (size_t n = 0; n < network.nodes.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "node " << n);
    EXPECT_EQ(network.nodes[n].modelId, expected.models[n]);
    EXPECT_EQ(network.nodes[n].wordIndex, expected.words[n]);
    EXPECT_EQ(network.nodes[n].successors, expected.successors[n]);
  }
  EXPECT_EQ(network.startNodes, expected.starts);
  EXPECT_EQ(network.endNodes, expected.ends);
}

// The count is taken before the move, which may leave the vector empty.
PhraseEntry Phrase(std::vector<std::string> words) {
  PhraseEntry phrase;
  phrase.wordCount = static_cast<int32_t>(words.size());
  phrase.words = std::move(words);
  return phrase;
}

TEST(NetworkTest, PhraseFromModelIds) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    Expected expected;
  };
  // The index starts at -1 and rises when a word begins, so a pause or closing silence keeps the
  // index of the word before it.
  const Case cases[] = {
      {"silence, two words, silence",
       {kSil, kA, kB, kSp, kC, kD, kSil},
       {{kSil, kA, kB, kSp, kC, kD, kSil},
        {-1, 0, 0, 0, 1, 1, 1},
        {{1}, {2}, {3}, {4}, {5}, {6}, {}},
        {0},
        {6}}},
      {"one model is its own start and end", {kA}, {{kA}, {-1}, {{}}, {0}, {0}}},
      {"a leading short pause is no word boundary",
       {kSp, kA, kSp},
       {{kSp, kA, kSp}, {-1, 0, 0}, {{1}, {2}, {}}, {0}, {2}}},
      {"an empty list adds nothing", {}, {{}, {}, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionNetwork network;
    AddPhraseFromModels(network, c.ids, kSp);
    ExpectNetwork(network, c.expected);
  }
}

TEST(NetworkTest, PhraseFromLexicon) {
  const Lexicon lexicon = {{"hello", {kA, kB}}, {"world", {kC}}, {"hello", {kD}}, {"silent", {}}};
  struct Case {
    const char* name;
    PhraseEntry phrase;
    Expected expected;
  };
  // A word's pause node is created before its pronunciations but is entered after them. In the
  // first row, start 0 branches to 2 and 4, both pronunciations lead to pause 1, and that leads to
  // world at 6. The end node is the last pause, 5, not the final silence, 7.
  const Case cases[] = {
      {"two pronunciations in lexicon order, then a second word",
       Phrase({"hello", "world"}),
       // start, pause 0, hello(A B), hello(D), pause 1, world(C), final
       {{kSil, kSp, kA, kB, kD, kSp, kC, kSil},
        {-1, 0, 0, 0, 0, 1, 1, -1},
        {{2, 4}, {6}, {3}, {1}, {1}, {7}, {5}, {}},
        {0},
        {5}}},
      {"no words: the start node is the end node", Phrase({}), {{kSil, kSil}, {-1, -1}, {{1}, {}}, {0}, {0}}},
      {"an entry without models links straight to the pause",
       Phrase({"silent"}),
       {{kSil, kSp, kSil}, {-1, 0, -1}, {{1}, {2}, {}}, {0}, {1}}},
      {"a spelling the lexicon lacks leaves the pause unreached",
       Phrase({"Hello"}),
       {{kSil, kSp, kSil}, {-1, 0, -1}, {{}, {2}, {}}, {0}, {1}}},
      {"a trailing blank finds no entry",
       Phrase({"world "}),
       {{kSil, kSp, kSil}, {-1, 0, -1}, {{}, {2}, {}}, {0}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionNetwork network;
    AddPhraseFromLexicon(network, c.phrase, lexicon, kSil, kSp);
    ExpectNetwork(network, c.expected);
  }
}

TEST(NetworkTest, BackgroundLoop) {
  struct Case {
    const char* name;
    std::vector<int32_t> fillers;
    Expected expected;
  };
  // Node 0 is the hub: it leads to each filler and each filler leads back, so it is both start and
  // end.
  const Case cases[] = {
      {"one filler", {kBg}, {{kSp, kBg}, {-1, 0}, {{1}, {0}}, {0}, {0}}},
      {"the excluded model gets no node", {kSp}, {{kSp}, {-1}, {{}}, {0}, {0}}},
      {"several fillers in order",
       {kBg, kSp, kA},
       {{kSp, kBg, kA}, {-1, 0, 0}, {{1, 2}, {0}, {0}}, {0}, {0}}},
      {"no fillers adds nothing", {}, {{}, {}, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionNetwork network;
    AddBackgroundLoop(network, c.fillers, kSp, kSp);
    ExpectNetwork(network, c.expected);
  }
}

TEST(NetworkTest, EndNodePositionsFollowTheOrderOfAdding) {
  RecognitionNetwork network;
  AddBackgroundLoop(network, {kBg}, kSp, kSp);
  AddPhraseFromModels(network, {kSil, kA, kSil}, kSp);
  AddPhraseFromLexicon(network, Phrase({"x"}), {{"x", {kB}}}, kSil, kSp);
  // The loop takes nodes 0 and 1, the model list 2 to 4 and the lexicon phrase 5 to 8, whose only
  // pause is node 6.
  EXPECT_EQ(network.startNodes, (std::vector<int32_t>{0, 2, 5}));
  EXPECT_EQ(network.endNodes, (std::vector<int32_t>{0, 4, 6}));
}

}  // namespace

}  // namespace pelutiko
