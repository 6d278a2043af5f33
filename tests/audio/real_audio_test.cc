// The answer cycle on real PortAudio devices, through ALSA's pulse plugin, against a private
// PulseAudio daemon: a phrase played into the "room" reaches the microphone in real time, and
// what the cycle plays back is recorded from the "speakers".
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/audio_events.h"
#include "audio/playback_device.h"
#include "audio/portaudio_wave.h"
#include "audio/recording_cycle.h"
#include "speech/engine/speech_engine.h"
#include "tests/audio/cycle_harness.h"
#include "tests/audio/pulse_daemon.h"
#include "tests/qt_printers.h"
#include "tests/qt_wait.h"

namespace pelutiko {
namespace {

using namespace std::chrono_literals;

// The real engine behind a scorer that keeps a copy of what it was asked to score.
struct RecordingEngineScorer : AnswerScorer {
  std::vector<std::vector<int16_t>> heard;
  EngineScorer engine{TheSpeechEngine()};
  float Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) override {
    heard.emplace_back(samples, samples + count);
    return engine.Evaluate(samples, count, expectedIndex);
  }
  std::vector<WordMark> WordDecisions() override { return engine.WordDecisions(); }
};

double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t offset) {
  double ab = 0;
  double aa = 0;
  double bb = 0;
  for (size_t i = 0; i < a.size() && offset + i < b.size(); ++i) {
    ab += double(a[i]) * b[offset + i];
    aa += double(a[i]) * a[i];
    bb += double(b[offset + i]) * b[offset + i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The best normalised cross-correlation of `part` inside `whole`: a coarse search on averages of
// 10 samples, then every lag near the best coarse one.
double BestCorrelation(const std::vector<int16_t>& part, const std::vector<int16_t>& whole) {
  auto decimate = [](const std::vector<int16_t>& s) {
    std::vector<int16_t> d(s.size() / 10);
    for (size_t i = 0; i < d.size(); ++i) {
      int sum = 0;
      for (int k = 0; k < 10; ++k) sum += s[i * 10 + k];
      d[i] = static_cast<int16_t>(sum / 10);
    }
    return d;
  };
  const std::vector<int16_t> p = decimate(part);
  const std::vector<int16_t> w = decimate(whole);
  if (w.size() < p.size()) return 0;
  size_t coarse = 0;
  double best = -1;
  for (size_t lag = 0; lag + p.size() <= w.size(); ++lag) {
    const double c = Correlation(p, w, lag);
    if (c > best) best = c, coarse = lag;
  }
  best = -1;
  for (size_t lag = coarse * 10 > 30 ? coarse * 10 - 30 : 0; lag <= coarse * 10 + 30; ++lag) {
    if (lag + part.size() > whole.size()) break;
    best = std::max(best, Correlation(part, whole, lag));
  }
  return best;
}

class RealAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon = new PulseDaemon;
    daemon->UseInThisProcess();
    EnsureApplication();
  }
  static void TearDownTestSuite() {
    delete daemon;
    daemon = nullptr;
  }
  static PulseDaemon* daemon;
};
PulseDaemon* RealAudioTest::daemon = nullptr;

TEST_F(RealAudioTest, ASpokenPhraseIsFoundPlayedBackAndScored) {
  ASSERT_TRUE(daemon->running()) << daemon->Log();
  TempDir dir;
  const std::vector<int16_t> phrase = SpokenPhrase("hello my name is tom");
  ASSERT_FALSE(phrase.empty());
  const std::string wav = (dir / "phrase.wav").string();
  ASSERT_EQ(
      std::system(("espeak-ng -v en -w '" + (dir / "raw.wav").string() + "' 'hello my name is tom' && sox '" +
                   (dir / "raw.wav").string() + "' -r 16000 -c 1 -b 16 '" + wav + "' pad 1 0")
                      .c_str()),
      0);

  EventLog log;
  FakeUnit unit;
  FakeMovie movie;
  FakeBoxes boxes;
  auto scorerOwned = std::make_unique<RecordingEngineScorer>();
  RecordingEngineScorer* scorer = scorerOwned.get();
  auto cycle = std::make_unique<RecordingCycle>(RecordingCycleParts{
      movie, unit, boxes, &log, std::make_unique<CaptureDevice>(MakePortAudioInput()),
      std::make_unique<PlaybackDevice>(MakePortAudioOutput()), std::move(scorerOwned), nullptr, nullptr});
  log.cycle = cycle.get();
  cycle->PrepareRecording();
  ASSERT_EQ(cycle->capture().state(), CaptureDevice::kReady);
  ASSERT_EQ(cycle->playback().state(), PlaybackDevice::kReady);

  const std::string speakers = (dir / "speakers.raw").string();
  const pid_t recorder = daemon->Spawn(
      "parec -d speakers.monitor --rate=16000 --channels=1 --format=s16le > '" + speakers + "'");
  cycle->RecordStart(0);
  const pid_t speaker = daemon->Spawn("paplay -d room '" + wav + "'");
  bool onsetSeen = false;
  EXPECT_TRUE(WaitFor(
      [&] {
        onsetSeen = onsetSeen || cycle->members().voiceStarted;
        return movie.calls.contains("ShowRight");
      },
      30000));
  EXPECT_EQ(PulseDaemon::Finish(speaker), 0);
  QThread::msleep(2000);  // what the sound server still holds reaches the sink
  kill(recorder, SIGTERM);
  PulseDaemon::Finish(recorder);

  EXPECT_TRUE(onsetSeen);
  const RecordingMembers& m = cycle->members();
  EXPECT_FALSE(m.recording) << "the end of speech was found without RecordEnd";
  ASSERT_EQ(scorer->heard.size(), 1u);
  const std::vector<int16_t>& segment = scorer->heard[0];
  EXPECT_EQ(segment.size(), static_cast<size_t>(m.sampleCount - m.voiceStart));
  EXPECT_GE(segment.size(), phrase.size()) << "the segment holds the whole phrase";
  EXPECT_LE(segment.size(), phrase.size() + 6400 + 16 * 800 + 16000);
  EXPECT_GE(BestCorrelation(phrase, segment), 0.9) << "the microphone heard the phrase";
  const std::vector<int16_t> played = ReadRaw(speakers);
  EXPECT_GE(BestCorrelation(segment, played), 0.95) << "the speakers got the segment";
  EXPECT_EQ(movie.calls, QStringList({"wordMarks=", "wordMarks=", "score=0", "ShowRight", "Play"}));
  EXPECT_TRUE(boxes.shown.isEmpty());
  log.cycle = nullptr;
  cycle->ReleaseRecording();
}

// The first sample at or after `from` louder than `level`; the recording's size when none is.
size_t Onset(const std::vector<int16_t>& s, size_t from, int level) {
  while (from < s.size() && std::abs(s[from]) <= level) ++from;
  return from;
}

// The start of the first stretch of at least `length` quiet samples at or after `from`.
size_t QuietFrom(const std::vector<int16_t>& s, size_t from, size_t length) {
  size_t run = 0;
  for (size_t i = from; i < s.size(); ++i) {
    run = std::abs(s[i]) < 50 ? run + 1 : 0;
    if (run == length) return i + 1 - length;
  }
  return s.size();
}

// What the speakers get is each run from its first sample on, whether it follows the open, a run
// that ended or a run that was stopped, and nothing is put before it: a run queued some time after
// a stop is heard that long after the stopped run falls silent.
TEST_F(RealAudioTest, EveryRunIsHeardFromItsFirstSampleWithNothingBeforeIt) {
  ASSERT_TRUE(daemon->running()) << daemon->Log();
  TempDir dir;
  // Noise whose first sample stands out, so that a lost start moves the onset and spoils the match.
  auto run = [](size_t length, uint32_t seed) {
    std::vector<int16_t> s = SteadyNoise(length, 8000, seed);
    s[0] = 6000;
    return s;
  };
  const std::vector<int16_t> first = run(8000, 1);
  const std::vector<int16_t> stopped = run(32000, 2);
  const std::vector<int16_t> last = run(8000, 3);

  const std::string speakers = (dir / "speakers.raw").string();
  const pid_t recorder = daemon->Spawn(
      "parec -d speakers.monitor --latency-msec=50 --rate=16000 --channels=1 --format=s16le > '" + speakers +
      "'");
  // The recording must run before the device opens.
  ASSERT_TRUE(WaitFor(
      [&] { return std::filesystem::exists(speakers) && std::filesystem::file_size(speakers) > 3200; },
      10000));
  EventLog log;
  std::chrono::steady_clock::duration pause{};
  {
    PlaybackDevice device(MakePortAudioOutput());
    ASSERT_TRUE(device.PlaybackOpen(16000));
    QThread::msleep(500);
    ASSERT_TRUE(device.PlaybackPlay(first.data(), 8000, &log, kPlaybackProgress));
    EXPECT_TRUE(WaitFor([&] { return device.state() == PlaybackDevice::kStopped; }, 5000));
    QThread::msleep(300);
    ASSERT_TRUE(device.PlaybackPlay(stopped.data(), 32000, &log, kPlaybackProgress));
    QThread::msleep(500);
    ASSERT_TRUE(device.PlaybackStop());
    const auto stoppedAt = std::chrono::steady_clock::now();
    QThread::msleep(700);
    pause = std::chrono::steady_clock::now() - stoppedAt;
    ASSERT_TRUE(device.PlaybackPlay(last.data(), 8000, &log, kPlaybackProgress));
    EXPECT_TRUE(WaitFor([&] { return device.state() == PlaybackDevice::kStopped; }, 5000));
    QThread::msleep(1000);
    EXPECT_TRUE(device.PlaybackClose());
  }
  QThread::msleep(300);
  kill(recorder, SIGTERM);
  PulseDaemon::Finish(recorder);
  log.Drain();
  // Every chunk is announced once, in order: those played and those the stop handed back.
  std::vector<Notification> expected;
  for (const uint32_t length : {8000u, 32000u, 8000u}) {
    for (uint32_t end = 1600; end <= length; end += 1600)
      expected.push_back({kPlaybackProgress, end, length});
  }
  EXPECT_EQ(log.notes, expected);

  const std::vector<int16_t> played = ReadRaw(speakers);
  const size_t firstAt = Onset(played, 0, 3000);
  ASSERT_LT(firstAt, played.size()) << "nothing was heard";
  EXPECT_GE(Correlation(first, played, firstAt), 0.99) << "the first run from its first sample";
  const size_t stoppedAt = Onset(played, firstAt + first.size(), 3000);
  const size_t silentAt = QuietFrom(played, stoppedAt, 1600);
  ASSERT_LT(silentAt, played.size());
  ASSERT_GT(silentAt, stoppedAt + 1600);
  EXPECT_LT(silentAt - stoppedAt, stopped.size()) << "the stopped run was cut short";
  EXPECT_GE(Correlation(std::vector<int16_t>(stopped.begin(), stopped.begin() + (silentAt - stoppedAt)),
                        played, stoppedAt),
            0.99)
      << "the stopped run from its first sample to where it fell silent";
  const size_t lastAt = Onset(played, silentAt, 3000);
  ASSERT_LT(lastAt, played.size());
  EXPECT_GE(Correlation(last, played, lastAt), 0.99) << "the run after the stop from its first sample";
  // Chunks are taken in 50 ms device periods, so the silence may be up to two periods longer than
  // the pause; a lead of silence before the run would add to it.
  const double silenceMs = (lastAt - silentAt) / 16.0;
  const double pauseMs = std::chrono::duration<double, std::milli>(pause).count();
  EXPECT_GT(silenceMs, pauseMs - 60);
  EXPECT_LT(silenceMs, pauseMs + 150);
}

// A source that stops delivering (a pipe nobody writes to) can make PortAudio's stop hang; the
// device must still stop and close within about a second each.
TEST_F(RealAudioTest, AStalledSourceDoesNotHangTheRealDevice) {
  ASSERT_TRUE(daemon->running()) << daemon->Log();
  TempDir dir;
  const std::string fifo = (dir / "stalled").string();
  ASSERT_EQ(daemon->Run("pactl load-module module-pipe-source source_name=stalled file=" + fifo +
                        " format=s16le rate=16000 channels=1 >/dev/null && pactl set-default-source stalled"),
            0)
      << daemon->Log();
  // Something must hold the fifo open for writing, or the source never starts; it writes nothing.
  const pid_t holder = daemon->Spawn("sleep 30 > '" + fifo + "'");
  EventLog log;
  {
    CaptureDevice device(MakePortAudioInput());
    std::vector<int16_t> storage(320000);
    if (!device.CaptureOpen(16000)) GTEST_SKIP() << "the stalled source cannot be opened here";
    device.CaptureStart(storage.data(), 320000, &log, kCaptureProgress);
    QThread::msleep(300);
    const auto before = std::chrono::steady_clock::now();
    device.CaptureStop();
    device.CaptureClose();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
  }
  kill(holder, SIGTERM);
  PulseDaemon::Finish(holder);
  daemon->Run("pactl set-default-source room.monitor");
}

}  // namespace
}  // namespace pelutiko
