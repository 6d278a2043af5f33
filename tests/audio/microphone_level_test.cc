/*
 * Checks how the microphone's level and boost are set, either through a sound server or directly
 * on the cards' mixers. Fake cards log the writes they accept and a fake server counts its calls,
 * so the tests can tell which path was taken and in what order. The last two tests use the real
 * server client, one against a private daemon and one against an address where nobody listens.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "audio/microphone_level.h"
#include "audio/pulse_server.h"
#include "tests/audio/pulse_daemon.h"

namespace pelutiko {
namespace {

// Cards and their controls in memory; every write is logged as "card/control=value".
struct FakeCards : CardMixers {
  std::map<std::string, std::vector<MixerElement>> cards;
  std::set<std::string> refuse;  // "card/control" that cannot be written
  std::vector<std::string> writes;
  std::vector<std::string> Cards() override {
    std::vector<std::string> names;
    for (const auto& [name, elements] : cards) names.push_back(name);
    return names;
  }
  std::vector<MixerElement> Elements(const std::string& card) override { return cards[card]; }
  bool SetCaptureSwitch(const std::string& card, const std::string& element, bool on) override {
    return Write(card + "/" + element, on ? "on" : "off");
  }
  bool SetCaptureVolume(const std::string& card, const std::string& element, int percent) override {
    return Write(card + "/" + element, std::to_string(percent) + "%");
  }
  // A refused write returns false and leaves no entry, so `writes` holds just what took effect, in
  // order.
  bool Write(const std::string& control, const std::string& value) {
    if (refuse.count(control)) return false;
    writes.push_back(control + "=" + value);
    return true;
  }
};

struct FakeServer : SoundServer {
  bool answers = false;
  bool setResult = true;
  int sets = 0;
  bool Answers() override { return answers; }
  bool SetDefaultSourceFull() override {
    ++sets;
    return setResult;
  }
};

// The two flags say whether the element has a capture switch and a capture volume; each helper
// sets one of them.
MixerElement Switch(const char* name) { return {name, true, false}; }
MixerElement Volume(const char* name) { return {name, false, true}; }

// The name decides, without regard to case, and the element must have a switch: "Front Mic Boost"
// has only a volume and is left alone, as are the switches named Capture, Mute and Auto Gain
// Control. Cards come in the order of the map's keys, so hw:0 is written before hw:1.
TEST(MicrophoneBoost, BoostLikeSwitchesAreTurnedOffOnEveryCard) {
  FakeCards cards;
  cards.cards["hw:0"] = {Switch("Mic Boost"), Switch("Capture"), Volume("Front Mic Boost"), Switch("Mute"),
                         Switch("mic boost (+20dB)")};
  cards.cards["hw:1"] = {Switch("Line 20dB"), Switch("麦克风加强"), Switch("Auto Gain Control")};
  EXPECT_TRUE(SetMicrophoneBoost(false, cards));
  EXPECT_EQ(cards.writes, (std::vector<std::string>{"hw:0/Mic Boost=off", "hw:0/mic boost (+20dB)=off",
                                                    "hw:1/Line 20dB=off", "hw:1/麦克风加强=off"}));
}

TEST(MicrophoneBoost, NothingToSwitchOrRefusedGivesFalse) {
  FakeCards none;
  EXPECT_FALSE(SetMicrophoneBoost(false, none));
  FakeCards refusing;
  refusing.cards["hw:0"] = {Switch("Mic Boost")};
  refusing.refuse = {"hw:0/Mic Boost"};
  EXPECT_FALSE(SetMicrophoneBoost(false, refusing));
}

TEST(MicrophoneLevel, ChoosesTheServerOrTheCards) {
  struct Case {
    const char* name;
    bool serverAnswers;
    std::map<std::string, std::vector<MixerElement>> cards;
    std::set<std::string> refuse;
    bool result;
    std::vector<std::string> writes;
    int serverSets;
  };
  // On hw:0 of the third case "Mic" wins over "Capture" although it is listed later, and "Master"
  // is not touched; one control per card is set. With a server answering, the card's "Capture"
  // volume stays as it is. The last case returns false even though a boost switch was turned off:
  // the result is about the level, not the boost.
  const Case cases[] = {
      {"no server, no cards: nothing happens", false, {}, {}, false, {}, 0},
      {"a server answers: boost off on the cards, then the server's source",
       true,
       {{"hw:0", {Switch("Mic Boost"), Volume("Capture")}}},
       {},
       true,
       {"hw:0/Mic Boost=off"},
       1},
      {"no server: each card's microphone capture volume",
       false,
       {{"hw:0", {Volume("Master"), Volume("Capture"), Volume("Mic")}},
        {"hw:1", {Volume("Capture")}},
        {"hw:2", {Volume("Headphone")}}},
       {},
       true,
       {"hw:0/Mic=75%", "hw:1/Capture=75%"},
       0},
      {"a card that refuses is skipped, later cards are set",
       false,
       {{"hw:0", {Volume("Capture")}}, {"hw:1", {Volume("Internal Mic")}}},
       {"hw:0/Capture"},
       true,
       {"hw:1/Internal Mic=75%"},
       0},
      {"no card has a capture volume",
       false,
       {{"hw:0", {Volume("Master"), Switch("Mic Boost")}}},
       {},
       false,
       {"hw:0/Mic Boost=off"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCards cards;
    cards.cards = c.cards;
    cards.refuse = c.refuse;
    FakeServer server;
    server.answers = c.serverAnswers;
    // 75 appears only in card writes; the server call takes no percentage and sets its source to
    // full.
    EXPECT_EQ(MicrophoneLevel(75, cards, server), c.result);
    EXPECT_EQ(cards.writes, c.writes);
    EXPECT_EQ(server.sets, c.serverSets);
  }
}

// The real libpulse path against a private daemon: its default source ("room.monitor") starts
// muted at 30 % and ends unmuted at 100 %.
TEST(PulseSoundServer, UnmutesTheDefaultSourceAt100Percent) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.running());
  ASSERT_EQ(daemon.Run("pactl set-source-mute room.monitor 1 && pactl set-source-volume room.monitor 30%"), 0)
      << daemon.Log();
  PulseSoundServer server(daemon.server());
  EXPECT_TRUE(server.Answers());
  FakeCards noCards;
  EXPECT_TRUE(MicrophoneLevel(100, noCards, server));
  std::string mute;
  std::string volume;
  daemon.Run("pactl get-source-mute room.monitor", &mute);
  daemon.Run("pactl get-source-volume room.monitor", &volume);
  EXPECT_EQ(mute, "Mute: no\n");
  EXPECT_NE(volume.find("100%"), std::string::npos) << volume;
  EXPECT_EQ(volume.find("30%"), std::string::npos) << volume;
}

TEST(PulseSoundServer, NoServerAnswersInTime) {
  TempDir dir;
  // No socket is made at this path, so the connection has nobody to answer it; both calls must
  // report that as false.
  PulseSoundServer server("unix:" + (dir / "nobody").string(), std::chrono::milliseconds(500));
  EXPECT_FALSE(server.Answers());
  EXPECT_FALSE(server.SetDefaultSourceFull());
}

}  // namespace
}  // namespace pelutiko
