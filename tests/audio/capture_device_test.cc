/*
 * Drives a capture device against a scripted input, so that a filled buffer arrives only when a
 * test delivers it. The tests share one path: feed known samples, open, start with storage the
 * test owns, deliver buffers, then compare the posted sample counts with what landed in the
 * storage. Notifications wait in the event queue until the log is drained, so the order is
 * deliver, drain, compare. Further tests cover refused calls, failing opens and a source that
 * stalls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include "audio/audio_events.h"
#include "audio/capture_device.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/scripted_wave.h"

namespace pelutiko {
namespace {

using namespace std::chrono_literals;

class CaptureDeviceTest : public ::testing::Test {
 protected:
  // Sample n of the feed has the value n + 1, so a stored value tells which input sample it came
  // from: storage[2399] must be 2400 after three buffers. The 20000 values fit in 16 bits and fill
  // 25 buffers of 800, more than any test here delivers.
  void SetUp() override {
    EnsureApplication();
    std::vector<int16_t> ramp(20000);
    std::iota(ramp.begin(), ramp.end(), int16_t{1});
    input->Feed(ramp);
  }
  // Drains first, because notifications are posted and not yet in the log when Deliver returns.
  // Clearing the log afterwards means that each call gives just the counts since the previous one.
  std::vector<uint32_t> Counts() {
    log.Drain();
    std::vector<uint32_t> counts;
    for (const Notification& n : log.notes) counts.push_back(n.samplesDone);
    log.notes.clear();
    return counts;
  }
  bool Start() {
    return device.CaptureStart(storage.data(), static_cast<uint32_t>(storage.size()), &log,
                               kCaptureProgress);
  }

  // Declared before the device so that it is destroyed after it: buffers handed back during the
  // device's destruction still find a living receiver.
  EventLog log;
  // Filled with -1, a value the ramp never contains, so an untouched place can be told from a
  // written one.
  std::vector<int16_t> storage = std::vector<int16_t>(320000, -1);
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
  CaptureDevice device{input};
};

TEST_F(CaptureDeviceTest, OpensAtTheRateWithTenQueuedBuffersOf50ms) {
  ASSERT_TRUE(device.CaptureOpen(16000));
  EXPECT_EQ(device.state(), CaptureDevice::kReady);
  EXPECT_EQ(input->openedRate(), 16000);
  EXPECT_EQ(input->queued(), 10);
  ASSERT_TRUE(Start());
  EXPECT_EQ(input->Deliver(3), 3);
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800, 1600, 2400}));
  EXPECT_EQ(input->queued(), 10) << "every buffer handed back is queued again";
  EXPECT_EQ(storage[0], 1);
  EXPECT_EQ(storage[2399], 2400);
  EXPECT_EQ(storage[2400], -1);
}

TEST_F(CaptureDeviceTest, OpeningTwiceIsRefusedAndTheFirstDeviceKeepsWorking) {
  ASSERT_TRUE(device.CaptureOpen(16000));
  EXPECT_FALSE(device.CaptureOpen(16000));
  EXPECT_EQ(device.state(), CaptureDevice::kReady);
  ASSERT_TRUE(Start());
  input->Deliver(1);
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800}));
}

TEST(CaptureDeviceOpenFailures, EachFailingStepLeavesTheDeviceFailed) {
  struct Case {
    const char* name;
    void (*arrange)(ScriptedInput&);
    bool closeResult;  // a device that did open is closed with true
  };
  // Indexes count from 0, so 6 refuses the seventh buffer. In the two buffer cases the input did
  // open before the failure, which is why the close still returns true although the device is
  // Failed.
  const Case cases[] = {
      {"format refused", [](ScriptedInput& i) { i.refuseFormat = true; }, false},
      {"open fails", [](ScriptedInput& i) { i.failOpen = true; }, false},
      {"first buffer refused", [](ScriptedInput& i) { i.failAddBufferAt = 0; }, true},
      {"seventh buffer refused", [](ScriptedInput& i) { i.failAddBufferAt = 6; }, true},
      {"no device at all", [](ScriptedInput& i) { i.Vanish(); }, false},
  };
  EnsureApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = std::make_shared<ScriptedInput>();
    c.arrange(*input);
    CaptureDevice device(input);
    EXPECT_FALSE(device.CaptureOpen(16000));
    EXPECT_EQ(device.state(), CaptureDevice::kFailed);
    std::vector<int16_t> storage(100);
    EXPECT_FALSE(device.CaptureStart(storage.data(), 100, nullptr, kCaptureProgress));
    EXPECT_EQ(device.CaptureClose(), c.closeResult);
  }
}

// A second start while recording is refused and leaves a Failed device that still records into
// the old storage with the old count; stop and start are refused from then on.
TEST_F(CaptureDeviceTest, StartWhileRecordingFailsButTheDeviceRunsOn) {
  ASSERT_TRUE(device.CaptureOpen(16000));
  ASSERT_TRUE(Start());
  input->Deliver(2);
  std::vector<int16_t> other(1000);
  EXPECT_FALSE(device.CaptureStart(other.data(), 1000, &log, kCaptureProgress));
  EXPECT_EQ(device.state(), CaptureDevice::kFailed);
  input->Deliver(2);
  // The count runs on across the refused start: two buffers before it and two after make 3200,
  // with no restart at 800.
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800, 1600, 2400, 3200}));
  EXPECT_FALSE(device.CaptureStop());
  EXPECT_FALSE(Start());
  input->Deliver(1);
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{4000}));
  EXPECT_EQ(other[0], 0) << "the new storage is never written";
  EXPECT_TRUE(device.CaptureClose());
  ASSERT_TRUE(device.CaptureOpen(16000)) << "closing and opening again is the way back";
  ASSERT_TRUE(Start());
  input->Deliver(1);
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800}));
}

TEST_F(CaptureDeviceTest, StopWhileNotRecordingChangesNothing) {
  EXPECT_FALSE(device.CaptureStop()) << "never opened";
  ASSERT_TRUE(device.CaptureOpen(16000));
  EXPECT_FALSE(device.CaptureStop());
  EXPECT_EQ(device.state(), CaptureDevice::kReady);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(device.CaptureStop());
  EXPECT_FALSE(device.CaptureStop());
  EXPECT_EQ(device.state(), CaptureDevice::kStopped);
  ASSERT_TRUE(Start()) << "a stopped device starts again";
  EXPECT_EQ(device.state(), CaptureDevice::kRecording);
}

TEST_F(CaptureDeviceTest, StopHandsBackThePartlyFilledBufferAndItIsCounted) {
  ASSERT_TRUE(device.CaptureOpen(16000));
  ASSERT_TRUE(Start());
  input->Deliver(2);
  input->DeliverPartial(300);
  ASSERT_TRUE(device.CaptureStop());
  // Two full buffers and 300 samples make 1900; the last count comes from the stop itself, which
  // hands back the buffer before it is full.
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800, 1600, 1900}));
  EXPECT_EQ(storage[1899], 1900);
  EXPECT_EQ(input->Deliver(1), 0) << "a stopped device delivers nothing";
  ASSERT_TRUE(Start());
  input->Deliver(1);
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800})) << "the count starts again at every start";
  // The input goes on where it left off, so the new recording overwrites the storage from its
  // beginning with sample 1901.
  EXPECT_EQ(storage[0], 1901);
}

TEST_F(CaptureDeviceTest, AFullStorageKeepsExactlyTheFirstSamplesAndNotificationsGoOn) {
  ASSERT_TRUE(device.CaptureOpen(16000));
  ASSERT_TRUE(device.CaptureStart(storage.data(), 2000, &log, kCaptureProgress));
  input->Deliver(5);
  log.Drain();
  std::vector<Notification> expected;
  // The third buffer has room for only 400 of its 800 samples, so the count stops at 2000; later
  // buffers are dropped but still reported.
  for (uint32_t n : {800u, 1600u, 2000u, 2000u, 2000u}) expected.push_back({kCaptureProgress, n, 2000});
  EXPECT_EQ(log.notes, expected);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(storage[i], i + 1) << i;
  EXPECT_EQ(storage[2000], -1) << "nothing is written past the capacity";
}

TEST_F(CaptureDeviceTest, ClosingHandsBuffersBackWithoutNotification) {
  EXPECT_FALSE(device.CaptureClose()) << "never opened";
  EXPECT_NE(device.state(), CaptureDevice::kFailed);
  ASSERT_TRUE(device.CaptureOpen(16000));
  ASSERT_TRUE(Start());
  input->Deliver(1);
  input->DeliverPartial(400);
  EXPECT_TRUE(device.CaptureClose());
  EXPECT_EQ(device.state(), CaptureDevice::kClosing);
  EXPECT_EQ(input->queued(), 0);
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800})) << "the partly filled buffer came back during the close";
  EXPECT_FALSE(device.CaptureClose());
}

// A source that stops delivering can keep the device's stop from returning. Stop and close must
// still return, about a second later, with the device Failed and the input abandoned.
TEST_F(CaptureDeviceTest, AStalledSourceDoesNotHangStopOrClose) {
  ASSERT_TRUE(device.CaptureOpen(16000));
  ASSERT_TRUE(Start());
  input->Deliver(1);
  input->stall().Begin();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(device.CaptureStop());
  const auto stopTook = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(device.state(), CaptureDevice::kFailed);
  // The lower bound shows that the stop really waited for the limit of about a second; the upper
  // one leaves room for a slow machine.
  EXPECT_GE(stopTook, 900ms);
  EXPECT_LT(stopTook, 3s);
  const auto closeStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(device.CaptureClose());
  EXPECT_LT(std::chrono::steady_clock::now() - closeStart, 100ms)
      << "an abandoned input is not waited for again";
  EXPECT_FALSE(Start());
  input->stall().Release();
  EXPECT_EQ(input->Deliver(1), 0) << "an abandoned input hands nothing back";
  EXPECT_EQ(Counts(), (std::vector<uint32_t>{800}));
}

TEST_F(CaptureDeviceTest, AStallWhileClosingEndsTheCloseAfterTheLimit) {
  // Shares the fixture's input, which is possible because the fixture's own device is never opened
  // in this test. The short limit keeps the test quick.
  CaptureDevice quick(input, 200ms);
  ASSERT_TRUE(quick.CaptureOpen(16000));
  input->stall().Begin();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(quick.CaptureClose());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(quick.state(), CaptureDevice::kFailed);
  input->stall().Release();
}

}  // namespace
}  // namespace pelutiko
