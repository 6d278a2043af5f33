/*
 * Runs a playback device against a scripted output that finishes chunks only when told to, so each
 * test controls how far a run has come. A run is cut into chunks, written to the output and
 * reported chunk by chunk through posted events; a test finishes chunks, drains the log and
 * compares the end positions. The device must be open before a run is accepted, and one run at a
 * time is allowed. Refusals, stops, closes, failing outputs and stalls are checked by return
 * value, state and the notifications left over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include "audio/audio_events.h"
#include "audio/playback_device.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/scripted_wave.h"

namespace pelutiko {
namespace {

using namespace std::chrono_literals;

class PlaybackDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    // Values 1 to 8000 make every sample distinct, so a chunk repeated, lost or out of place shows
    // up in the comparison.
    std::iota(samples.begin(), samples.end(), int16_t{1});
  }
  // Drains first, as the events are still queued when the output finishes a chunk. A moved-from
  // vector is valid but has no promised content, hence the clear before the log is used again.
  std::vector<Notification> Notes() {
    log.Drain();
    auto notes = std::move(log.notes);
    log.notes.clear();
    return notes;
  }
  static std::vector<Notification> Expect(std::initializer_list<uint32_t> ends, uint32_t length) {
    std::vector<Notification> notes;
    for (uint32_t e : ends) notes.push_back({kPlaybackProgress, e, length});
    return notes;
  }

  // Declared before the device, which may still hand chunks back while it is destroyed.
  EventLog log;
  std::vector<int16_t> samples = std::vector<int16_t>(8000);
  std::shared_ptr<ScriptedOutput> output = std::make_shared<ScriptedOutput>();
  PlaybackDevice device{output};
};

TEST_F(PlaybackDeviceTest, RunsAreCutInto100msChunksWithBeginAndEndMarks) {
  struct Case {
    uint32_t length;
    std::vector<Notification> notes;
    std::vector<uint32_t> places;
  };
  // A chunk holds 1600 samples, 100 ms at 16000 a second. 1601 therefore gives a second chunk of
  // one sample, and 4801 three full chunks and one more. A run of a single chunk carries the end
  // mark alone; in longer runs the chunks between first and last carry 0.
  const Case cases[] = {
      {1, Expect({1}, 1), {kLastOfRun}},
      {1600, Expect({1600}, 1600), {kLastOfRun}},
      {1601, Expect({1600, 1601}, 1601), {kFirstOfRun, kLastOfRun}},
      {3200, Expect({1600, 3200}, 3200), {kFirstOfRun, kLastOfRun}},
      {4801, Expect({1600, 3200, 4800, 4801}, 4801), {kFirstOfRun, 0, 0, kLastOfRun}},
  };
  ASSERT_TRUE(device.PlaybackOpen(16000));
  // The output gathers places and samples over all cases, since the device stays open; only what
  // lies beyond the remembered sizes belongs to the current case.
  size_t placesSeen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const size_t playedBefore = output->played().size();
    ASSERT_TRUE(device.PlaybackPlay(samples.data(), c.length, &log, kPlaybackProgress));
    EXPECT_EQ(device.state(), PlaybackDevice::kPlaying);
    output->Finish(100);
    EXPECT_EQ(Notes(), c.notes);
    EXPECT_EQ(device.state(), PlaybackDevice::kStopped) << "the end mark came back";
    const std::vector<uint32_t> places = output->writtenRunPlaces();
    EXPECT_EQ(std::vector<uint32_t>(places.begin() + placesSeen, places.end()), c.places);
    placesSeen = places.size();
    const std::vector<int16_t> played = output->played();
    EXPECT_EQ(std::vector<int16_t>(played.begin() + playedBefore, played.end()),
              std::vector<int16_t>(samples.begin(), samples.begin() + c.length));
  }
}

TEST_F(PlaybackDeviceTest, AnEmptyRunIsAcceptedAndSilent) {
  ASSERT_TRUE(device.PlaybackOpen(16000));
  EXPECT_TRUE(device.PlaybackPlay(samples.data(), 0, &log, kPlaybackProgress));
  // With no chunk queued nothing could ever bring the end mark back, so the device must not enter
  // Playing.
  EXPECT_EQ(device.state(), PlaybackDevice::kReady);
  output->Finish(10);
  EXPECT_TRUE(Notes().empty());
}

TEST_F(PlaybackDeviceTest, PlayWhilePlayingIsRefusedAndTheRunPlaysOn) {
  ASSERT_TRUE(device.PlaybackOpen(16000));
  ASSERT_TRUE(device.PlaybackPlay(samples.data(), 3200, &log, kPlaybackProgress));
  EXPECT_FALSE(device.PlaybackPlay(samples.data() + 100, 1600, &log, kPlaybackProgress));
  output->Finish(10);
  EXPECT_EQ(Notes(), Expect({1600, 3200}, 3200));
}

TEST_F(PlaybackDeviceTest, StopHandsBackEveryChunkNotYetPlayedInOrder) {
  ASSERT_TRUE(device.PlaybackOpen(16000));
  EXPECT_FALSE(device.PlaybackStop()) << "nothing is playing";
  ASSERT_TRUE(device.PlaybackPlay(samples.data(), 6000, &log, kPlaybackProgress));
  output->Finish(1);
  ASSERT_TRUE(device.PlaybackStop());
  EXPECT_EQ(device.state(), PlaybackDevice::kStopped);
  // 6000 samples are three chunks of 1600 and one of 1200. One was finished and three came back
  // from the stop, yet all four are reported alike, so a notification does not prove that its
  // chunk was heard.
  EXPECT_EQ(Notes(), Expect({1600, 3200, 4800, 6000}, 6000));
  EXPECT_EQ(output->played().size(), 1600u) << "only the first chunk was played";
  EXPECT_FALSE(device.PlaybackStop());
  ASSERT_TRUE(device.PlaybackPlay(samples.data(), 1600, &log, kPlaybackProgress))
      << "a stopped device plays again";
}

TEST_F(PlaybackDeviceTest, OpenAndCloseFollowTheDevice) {
  EXPECT_FALSE(device.PlaybackClose()) << "never opened";
  ASSERT_TRUE(device.PlaybackOpen(16000));
  EXPECT_FALSE(device.PlaybackOpen(16000));
  EXPECT_EQ(device.state(), PlaybackDevice::kReady);
  EXPECT_TRUE(device.PlaybackClose());
  EXPECT_FALSE(output->open());
  EXPECT_FALSE(device.PlaybackClose());

  ASSERT_TRUE(device.PlaybackOpen(16000));
  ASSERT_TRUE(device.PlaybackPlay(samples.data(), 4000, &log, kPlaybackProgress));
  EXPECT_TRUE(device.PlaybackClose()) << "closing while playing stops first";
  EXPECT_EQ(device.state(), PlaybackDevice::kStopped);
  // No chunk was finished here, so all three notes come from the close.
  EXPECT_EQ(Notes(), Expect({1600, 3200, 4000}, 4000));
}

TEST(PlaybackDeviceFailures, AFailedDeviceAcceptsNoRun) {
  struct Case {
    const char* name;
    void (*arrange)(ScriptedOutput&);
    bool opens;
  };
  // `failWriteAt` counts from 0: with 1 the first of five chunks is queued and the second refused,
  // so the open succeeds and the play fails.
  const Case cases[] = {
      {"format refused", [](ScriptedOutput& o) { o.refuseFormat = true; }, false},
      {"open fails", [](ScriptedOutput& o) { o.failOpen = true; }, false},
      {"no device at all", [](ScriptedOutput& o) { o.Vanish(); }, false},
      {"second chunk refused", [](ScriptedOutput& o) { o.failWriteAt = 1; }, true},
  };
  EnsureApplication();
  std::vector<int16_t> samples(8000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = std::make_shared<ScriptedOutput>();
    c.arrange(*output);
    PlaybackDevice device(output);
    EventLog log;
    EXPECT_EQ(device.PlaybackOpen(16000), c.opens);
    EXPECT_FALSE(device.PlaybackPlay(samples.data(), 8000, &log, kPlaybackProgress));
    EXPECT_EQ(device.state(), PlaybackDevice::kFailed);
    EXPECT_FALSE(device.PlaybackPlay(samples.data(), 1600, &log, kPlaybackProgress));
    output->Finish(10);
    log.Drain();
    // A run cut short by a refused chunk still hands back the chunk already queued.
    EXPECT_EQ(log.notes.size(), c.opens ? 1u : 0u);
  }
}

// A sound server that stops answering costs at most the wait limit, whether it hangs the start of
// the stream (the open) or a stop; the device is failed afterwards, plays nothing and closes at once.
TEST_F(PlaybackDeviceTest, AStalledOutputDoesNotHangOpenOrStop) {
  for (const bool stallAtOpen : {true, false}) {
    SCOPED_TRACE(stallAtOpen ? "stalled open" : "stalled stop");
    auto stalling = std::make_shared<ScriptedOutput>();
    PlaybackDevice quick(stalling, 200ms);
    const auto before = std::chrono::steady_clock::now();
    if (stallAtOpen) {
      stalling->stall().Begin();
      EXPECT_FALSE(quick.PlaybackOpen(16000));
    } else {
      ASSERT_TRUE(quick.PlaybackOpen(16000));
      ASSERT_TRUE(quick.PlaybackPlay(samples.data(), 4000, &log, kPlaybackProgress));
      // The stall begins after the play, so that only the stop meets it.
      stalling->stall().Begin();
      EXPECT_FALSE(quick.PlaybackStop());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(quick.state(), PlaybackDevice::kFailed);
    EXPECT_FALSE(quick.PlaybackPlay(samples.data(), 1600, &log, kPlaybackProgress));
    EXPECT_FALSE(quick.PlaybackClose());
    stalling->stall().Release();
  }
}

}  // namespace
}  // namespace pelutiko
