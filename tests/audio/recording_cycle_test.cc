#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <functional>
#include <thread>

#include "audio/audio_events.h"
#include "audio/recording_cycle.h"
#include "audio/word_marks.h"
#include "common/serial_worker.h"
#include "tests/audio/cycle_harness.h"
#include "tests/qt_printers.h"

namespace pelutiko {
namespace {

const QString kTooQuiet = QString::fromUtf8(kMessageTooQuiet);
const QString kNoSound = QString::fromUtf8(kMessageNoSound);

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Runs the event loop until `done` or five seconds have passed.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int Count(const std::vector<Notification>& notes, QEvent::Type type) {
  int n = 0;
  for (const Notification& note : notes) n += note.type == type;
  return n;
}

// Onset: three blocks above the threshold in a row, the segment starting 0.4 s before the third
// block's end. End: fifteen blocks below it in a row. A block exactly at the threshold is neither.
TEST(RecordingCycleDetection, OnsetAndEndFollowTheThreshold) {
  struct Case {
    const char* name;
    std::string blocks;
    int onsetBlock;      // blocks heard when the onset was found
    int32_t voiceStart;  // first sample of the segment
    int endBlock;        // blocks heard when the end was found; 0: still recording
  };
  const Case cases[] = {
      {"onset at n = 4000", "qqLLL", 5, 0, 0},
      {"onset at n = 24000", Repeat('q', 27) + "LLL", 30, 17600, 0},
      {"a block at the threshold breaks the loud run", "qLLTLLL", 7, 0, 0},
      {"fifteen quiet blocks end it", "qqLLL" + Repeat('q', 15) + "qqq", 5, 0, 20},
      {"a block at the threshold breaks the quiet run",
       "qqLLL" + std::string("qqqqT") + Repeat('q', 15) + "qq", 5, 0, 25},
      {"a loud block inside the quiet run starts it again", "qqLLL" + Repeat('q', 10) + "L" + Repeat('q', 15),
       5, 0, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleHarness h;
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks(c.blocks));
    h.cycle->RecordStart(3);
    int onset = 0;
    int end = 0;
    for (int block = 1; block <= static_cast<int>(c.blocks.size()) && end == 0; ++block) {
      h.Hear(1);
      if (onset == 0 && h.cycle->members().voiceStarted) {
        onset = block;
        EXPECT_EQ(h.cycle->members().voiceStart, c.voiceStart);
      }
      if (!h.cycle->members().recording) end = block;
    }
    EXPECT_EQ(onset, c.onsetBlock);
    EXPECT_EQ(end, c.endBlock);
    if (c.endBlock > 0) {
      EXPECT_EQ(h.cycle->members().sampleCount, c.endBlock * 800);
      EXPECT_EQ(h.output->writtenRunPlaces().size(),
                static_cast<size_t>((c.endBlock * 800 - c.voiceStart + 1599) / 1600))
          << "the segment from the onset lead-in to the end is queued for playback";
    }
  }
}

// Speech from espeak-ng in steady low noise: the spoken part (with its lead-in and trailing quiet)
// is played back while it is scored, and when playback ends the movie gets wordMarks, score,
// "ShowRight" and Play in that order. Buffers that arrive after the end (during the pause) change
// nothing.
TEST(RecordingCycleAnswer, ASpokenAnswerIsPlayedBackThenScored) {
  const std::vector<int16_t> speech = SpokenPhrase("hello my name is tom");
  ASSERT_GT(speech.size(), 8000u);
  const size_t speechStart = 16000;
  const std::vector<int16_t> heard =
      Mix(SteadyNoise(speechStart + speech.size() + 40000, 40), speech, speechStart);

  CycleHarness h;
  h.scorer->score = 87.9f;
  h.scorer->marks = {{"hello", true}, {"my", true}, {"name", false}};
  h.cycle->PrepareRecording();
  h.input->Feed(heard);
  h.cycle->RecordStart(4);
  h.input->Deliver(static_cast<int>(heard.size() / 800));  // all at once, past the end of speech
  h.log.Drain();

  const RecordingMembers& m = h.cycle->members();
  EXPECT_FALSE(m.recording);
  EXPECT_EQ(Count(h.log.notes, kRecordingComplete), 1);
  EXPECT_LE(m.voiceStart, static_cast<int32_t>(speechStart));
  EXPECT_GE(m.voiceStart, static_cast<int32_t>(speechStart) - 6400 - 4800);
  EXPECT_GE(m.sampleCount, static_cast<int32_t>(speechStart + speech.size()) - 8000);
  EXPECT_LE(m.sampleCount, static_cast<int32_t>(speechStart + speech.size()) + 16 * 800);
  const std::vector<int16_t> segment(heard.begin() + m.voiceStart, heard.begin() + m.sampleCount);
  EXPECT_TRUE(WaitUntil([&] { return h.scorer->started.load() == 1; }))
      << "scoring starts as soon as the recording is complete, before playback ends";
  EXPECT_EQ(h.movie.calls, QStringList({"wordMarks="})) << "the score waits for the end of playback";

  h.PlayAll();
  EXPECT_EQ(h.output->played(), segment);
  ASSERT_EQ(h.scorer->heard.size(), 1u);
  EXPECT_EQ(h.scorer->heard[0], segment);
  EXPECT_EQ(h.scorer->indices[0], 4);
  EXPECT_EQ(h.movie.calls,
            QStringList({"wordMarks=", "wordMarks=hello:1|my:1|name:0", "score=87", "ShowRight", "Play"}));
  EXPECT_TRUE(h.boxes.shown.isEmpty());
}

TEST(RecordingCycleAnswer, TheScoreIsTruncatedTowardZero) {
  const std::pair<float, const char*> cases[] = {
      {87.9f, "87"}, {-3.5f, "-3"}, {100.0f, "100"}, {0.99f, "0"}, {0.0f, "0"}};
  for (const auto& [score, text] : cases) {
    SCOPED_TRACE(text);
    CycleHarness h;
    h.scorer->score = score;
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks("qqLLL" + Repeat('q', 15)));
    h.cycle->RecordStart(0);
    h.Hear(20);
    h.PlayAll();
    EXPECT_EQ(h.movie.calls,
              QStringList({"wordMarks=", "wordMarks=", "score=" + QString(text), "ShowRight", "Play"}));
  }
}

// The engine may mark words right on an alignment its gates score 0; the movie never sees a
// word marked right on an answer without a score.
TEST(RecordingCycleAnswer, NoWordIsMarkedRightOnAnAnswerScoredZero) {
  const std::pair<float, const char*> cases[] = {{87.0f, "hello:1|my:1|name:0"},
                                                  {0.99f, "hello:0|my:0|name:0"},
                                                  {0.0f, "hello:0|my:0|name:0"},
                                                  {-3.5f, "hello:0|my:0|name:0"}};
  for (const auto& [score, marks] : cases) {
    SCOPED_TRACE(score);
    CycleHarness h;
    h.scorer->score = score;
    h.scorer->marks = {{"hello", true}, {"my", true}, {"name", false}};
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks("qqLLL" + Repeat('q', 15)));
    h.cycle->RecordStart(0);
    h.Hear(20);
    h.PlayAll();
    ASSERT_EQ(h.movie.calls.size(), 5) << h.movie.calls.join(", ").toStdString();
    EXPECT_EQ(h.movie.calls[1], "wordMarks=" + QString(marks));
  }
}

TEST(RecordingCycleAnswer, QuietAnswersEndInAMessageAndShowWrong) {
  struct Case {
    const char* name;
    std::vector<int16_t> sound;
    int hear;        // buffers heard
    bool recordEnd;  // the movie ends the recording
    QString box;
  };
  const Case cases[] = {
      {"speech ended but too quiet", Blocks("qqmmm" + Repeat('q', 15)), 20, false, kTooQuiet},
      {"RecordEnd before any sound", SteadyNoise(800, 60), 0, true, kNoSound},
      {"steady quiet noise: no onset, RecordEnd", SteadyNoise(40 * 800, 60), 40, true, kNoSound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleHarness h;
    h.cycle->PrepareRecording();
    h.input->Feed(c.sound);
    h.cycle->RecordStart(1);
    h.Hear(c.hear);
    EXPECT_FALSE(h.cycle->members().voiceStarted);
    if (c.recordEnd) h.cycle->RecordEnd();
    h.log.Drain();
    EXPECT_EQ(h.boxes.shown, QStringList({c.box}));
    EXPECT_EQ(h.movie.calls, QStringList({"wordMarks=", "Play", "ShowWrong"}));
    EXPECT_TRUE(h.output->writtenRunPlaces().empty());
    EXPECT_EQ(h.cycle->capture().state(), CaptureDevice::kStopped);
  }
}

TEST(RecordingCycleAnswer, RecordEndWithLoudNoiseAndNoOnsetPlaysTheWholeRecording) {
  CycleHarness h;
  h.scorer->score = 12;
  h.cycle->PrepareRecording();
  const std::vector<int16_t> noise = SteadyNoise(40 * 800, 400);
  h.input->Feed(noise);
  h.cycle->RecordStart(1);
  h.Hear(40);
  EXPECT_FALSE(h.cycle->members().voiceStarted);
  h.cycle->RecordEnd();
  h.log.Drain();
  h.PlayAll();
  ASSERT_EQ(h.scorer->heard.size(), 1u);
  EXPECT_EQ(h.scorer->heard[0], noise);
  EXPECT_EQ(h.movie.calls, QStringList({"wordMarks=", "wordMarks=", "score=12", "ShowRight", "Play"}));
}

TEST(RecordingCycleAnswer, RecordEndWithoutARecordingDoesNothing) {
  CycleHarness h;
  h.cycle->PrepareRecording();
  h.cycle->RecordEnd();
  h.log.Drain();
  EXPECT_TRUE(h.movie.calls.isEmpty());
  EXPECT_TRUE(h.boxes.shown.isEmpty());
}

TEST(RecordingCycleMicrophoneTest, AnswersTestOkTestFailOrPlaysBack) {
  struct Case {
    const char* name;
    std::string blocks;
    QStringList calls;
    int32_t stopCount;  // samples heard when the recording ended
  };
  const Case cases[] = {
      {"more than a second of speech", "qqLLL" + Repeat('L', 20), {"wordMarks=", "testOk"}, 16800},
      {"twenty seconds too quiet fill the storage", Repeat('q', 402), {"wordMarks=", "testFail"}, 320000},
      {"stopping within a second ends like an answer",
       "qqLLL" + Repeat('q', 15),
       {"wordMarks=", "wordMarks=", "score=55", "ShowRight", "Play"},
       16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleHarness h;
    h.scorer->score = 55;
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks(c.blocks));
    h.cycle->RecordStart(-1);
    h.Hear(static_cast<int>(c.blocks.size()));
    h.PlayAll();
    EXPECT_FALSE(h.cycle->members().recording);
    EXPECT_EQ(h.cycle->members().sampleCount, c.stopCount);
    EXPECT_EQ(h.movie.calls, c.calls);
    EXPECT_EQ(h.cycle->capture().state(), CaptureDevice::kStopped);
  }
}

// "ReStart" and "closeAll" while the answer is being played back: the abandoned run's last chunk
// still comes back, and must not bring a score to the movie.
TEST(RecordingCycleInterruptions, NothingIsScoredAfterReStartOrCloseAll) {
  struct Case {
    const char* name;
    void (*interrupt)(CycleHarness&);
  };
  const Case cases[] = {
      {"ReStart",
       [](CycleHarness& h) {
         h.cycle->PlaybackStop();
         h.cycle->AbandonAnswer();
         h.cycle->CaptureStop();
       }},
      {"closeAll",
       [](CycleHarness& h) {
         h.cycle->PlaybackStop();
         h.cycle->CaptureStop();
         h.unit.loaded = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleHarness h;
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks("qqLLL" + Repeat('q', 15)));
    h.cycle->RecordStart(2);
    h.Hear(20);
    ASSERT_EQ(h.output->queued(), 10);
    h.output->Finish(3);
    c.interrupt(h);
    h.log.Drain();
    EXPECT_EQ(h.cycle->playback().state(), PlaybackDevice::kStopped);
    const Notification& last = h.log.notes.back();
    EXPECT_EQ(last.type, kPlaybackProgress);
    EXPECT_EQ(last.samplesDone, last.samplesTotal) << "the last chunk came back";
    // The answer was being scored since the recording ended; its score goes nowhere.
    EXPECT_TRUE(WaitUntil([&] { return h.scorer->started.load() == 1; }));
    EXPECT_EQ(h.movie.calls, QStringList({"wordMarks="}));
  }
}

TEST(RecordingCycleInterruptions, ACompletionStillQueuedAfterReStartAnswersShowWrong) {
  CycleHarness h;
  h.cycle->PrepareRecording();
  h.log.holdBack = kRecordingComplete;
  h.input->Feed(Blocks("qqLLL" + Repeat('q', 15)));
  h.cycle->RecordStart(2);
  h.Hear(20);
  ASSERT_EQ(h.log.held.size(), 1u);
  h.cycle->PlaybackStop();
  h.cycle->AbandonAnswer();
  h.cycle->CaptureStop();
  h.log.Release();
  h.log.Drain();
  EXPECT_TRUE(h.output->writtenRunPlaces().empty());
  EXPECT_EQ(h.movie.calls, QStringList({"wordMarks=", "ShowWrong", "Play"}));
}

TEST(RecordingCycleInterruptions, APlaybackEndWithoutALoadedUnitSendsNothing) {
  CycleHarness h;
  h.unit.loaded = false;
  h.cycle->PrepareRecording();
  h.input->Feed(Blocks("qqLLL" + Repeat('q', 15)));
  h.cycle->RecordStart(2);
  h.Hear(20);
  h.PlayAll();
  EXPECT_FALSE(h.output->played().empty());
  EXPECT_TRUE(h.scorer->heard.empty());
  EXPECT_EQ(h.movie.calls, QStringList({"wordMarks="}));
}

// A second "RecordStart" during a recording used to leave the microphone failed and recording
// into the old count for the rest of the run; now the running recording is stopped first.
TEST(RecordingCycleInterruptions, ASecondRecordStartRestartsTheMicrophoneCleanly) {
  CycleHarness h;
  h.scorer->score = 70;
  h.cycle->PrepareRecording();
  h.input->Feed(Blocks("LLLLL"));
  h.cycle->RecordStart(1);
  h.input->Deliver(3);  // queued, not yet handled
  h.input->DeliverPartial(200);
  h.input->Feed(Blocks("qqLLL" + Repeat('q', 15)));
  h.cycle->RecordStart(6);
  EXPECT_EQ(h.cycle->capture().state(), CaptureDevice::kRecording);
  h.log.Drain();
  EXPECT_EQ(h.cycle->members().lastIndex, 0u) << "the first recording's notifications were dropped";
  // The rest of the first recording's sound is what the microphone hears first now.
  h.Hear(2);
  EXPECT_EQ(h.cycle->capture().count(), 1600u);
  EXPECT_EQ(h.cycle->members().lastIndex, 1600u);
  h.Hear(30);
  EXPECT_FALSE(h.cycle->members().recording);
  h.PlayAll();
  EXPECT_EQ(h.scorer->indices, std::vector<int32_t>({6}));
  EXPECT_EQ(h.movie.calls.back(), "Play");
}

// The pause after the end of speech is a timer: the end is found, the thread goes on, and the
// completion follows when the pause is over. Whatever the movie does during the pause, it sees
// the calls it would have seen had the pause held the thread, as it did with no pause at all.
TEST(RecordingCycleInterruptions, DuringThePauseTheMovieSeesWhatItSawWithoutOne) {
  struct Case {
    const char* name;
    void (*duringPause)(CycleHarness&);
  };
  const Case cases[] = {
      {"nothing: the timer ends the pause", [](CycleHarness&) {}},
      {"the microphone goes on delivering", [](CycleHarness& h) { h.Hear(6); }},
      {"RecordEnd", [](CycleHarness& h) { h.cycle->RecordEnd(); }},
      {"ReStart",
       [](CycleHarness& h) {
         h.cycle->PlaybackStop();
         h.cycle->AbandonAnswer();
         h.cycle->CaptureStop();
       }},
      {"RecordStart of the next phrase", [](CycleHarness& h) { h.cycle->RecordStart(5); }},
      {"closeAll", [](CycleHarness& h) {
         h.cycle->PlaybackStop();
         h.cycle->CaptureStop();
         h.unit.loaded = false;
       }}};
  // A spoken answer, and one too quiet to score (the message box and "ShowWrong").
  const std::string sounds[] = {"qqLLL" + Repeat('q', 15) + Repeat('L', 6),
                                "qqmmm" + Repeat('q', 15) + Repeat('m', 6)};
  for (const Case& c : cases) {
    for (const std::string& sound : sounds) {
      SCOPED_TRACE(std::string(c.name) + ", " + (sound[2] == 'L' ? "spoken" : "too quiet"));
      QStringList calls[2], shown[2];
      int32_t sampleCounts[2];
      for (int paused = 0; paused < 2; ++paused) {
        CycleHarness h(std::chrono::milliseconds(1000), nullptr, std::chrono::milliseconds(paused ? 40 : 0));
        h.scorer->score = 66;
        h.cycle->PrepareRecording();
        h.input->Feed(Blocks(sound));
        h.cycle->RecordStart(2);
        h.Hear(20);
        if (paused) {
          EXPECT_TRUE(h.cycle->members().recording) << "the end is found, the pause has begun";
          EXPECT_EQ(Count(h.log.notes, kRecordingComplete), 0);
          EXPECT_TRUE(h.boxes.shown.isEmpty());
        }
        c.duringPause(h);
        WaitUntil([&] { return !h.cycle->members().recording || h.cycle->members().expectedIndex == 5; });
        h.log.Drain();
        h.PlayAll();
        calls[paused] = h.movie.calls;
        shown[paused] = h.boxes.shown;
        sampleCounts[paused] = h.cycle->members().sampleCount;
      }
      EXPECT_EQ(calls[1], calls[0]);
      EXPECT_EQ(shown[1], shown[0]);
      EXPECT_EQ(sampleCounts[1], sampleCounts[0]);
    }
  }
}

// The listening status: "1" from the start of a recording, "0" as soon as the answer is over,
// however it ends, and before anything else the movie hears of the answer (its playback and
// judging, its message box, the microphone test's result).
TEST(RecordingCycleListening, TheStatusTurnsOffWhenTheRecordingEnds) {
  struct Case {
    const char* name;
    int32_t index;
    std::string blocks;  // all heard before `end`
    void (*end)(CycleHarness&);
    QStringList sequence;
  };
  void (*none)(CycleHarness&) = [](CycleHarness&) {};
  void (*recordEnd)(CycleHarness&) = [](CycleHarness& h) { h.cycle->RecordEnd(); };
  const Case cases[] = {
      {"the host finds the end of speech", 2, "qqLLL" + Repeat('q', 15), none,
       {"wordMarks=", "listening=1", "listening=0", "wordMarks=", "score=66", "ShowRight", "Play"}},
      {"the host ends an answer too quiet to score", 2, "qqmmm" + Repeat('q', 15), none,
       {"wordMarks=", "listening=1", "listening=0", "Play", "ShowWrong"}},
      {"RecordEnd during speech", 2, "qqLLLLL", recordEnd,
       {"wordMarks=", "listening=1", "listening=0", "wordMarks=", "score=66", "ShowRight", "Play"}},
      {"RecordEnd on silence", 2, "qqqq", recordEnd, {"wordMarks=", "listening=1", "listening=0", "Play", "ShowWrong"}},
      {"ReStart", 2, "qqLLL",
       [](CycleHarness& h) {
         h.cycle->AbandonAnswer();
         h.cycle->CaptureStop();
       },
       {"wordMarks=", "listening=1", "listening=0"}},
      {"the microphone test hears a voice", -1, "qqLLL" + Repeat('L', 16), none,
       {"wordMarks=", "listening=1", "listening=0", "testOk"}},
      {"the microphone test fills the storage", -1, Repeat('q', 400), none,
       {"wordMarks=", "listening=1", "listening=0", "testFail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleHarness h;
    h.scorer->score = 66;
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks(c.blocks));
    h.cycle->RecordStart(c.index);
    h.Hear(static_cast<int>(c.blocks.size()) - 1);
    EXPECT_EQ(h.movie.sequence.back(), "listening=1") << "still listening before the last block";
    h.Hear(1);
    c.end(h);
    h.log.Drain();
    h.PlayAll();
    EXPECT_EQ(h.movie.sequence, c.sequence);
    // A RecordEnd or ReStart after the end changes nothing.
    h.cycle->RecordEnd();
    h.cycle->AbandonAnswer();
    EXPECT_EQ(h.movie.sequence, c.sequence);
  }
}

// With a pause after the end of speech the status goes off when the end is found, not when the
// pause is over: the child sees at once that the answer is being judged.
TEST(RecordingCycleListening, ThePauseAfterSpeechIsNotListening) {
  CycleHarness h(std::chrono::milliseconds(1000), nullptr, std::chrono::milliseconds(200));
  h.cycle->PrepareRecording();
  h.input->Feed(Blocks("qqLLL" + Repeat('q', 15) + Repeat('q', 6)));
  h.cycle->RecordStart(2);
  h.Hear(20);
  ASSERT_TRUE(h.cycle->members().recording) << "the pause has begun";
  EXPECT_EQ(h.movie.sequence, QStringList({"wordMarks=", "listening=1", "listening=0"}));
  h.Hear(6);
  EXPECT_EQ(h.movie.sequence.back(), "listening=0");
}

// The scorer belongs to the cycle; a cycle that goes while its answer is still being scored (the
// window closed) waits for the scorer to finish with it.
TEST(RecordingCycleInterruptions, ACycleGoingAwayDuringScoringOutlivesTheScoring) {
  struct Shared {
    std::atomic<bool> scorerGone{false};
    std::atomic<bool> usedAfterGone{false};
    std::atomic<bool> started{false};
  };
  struct SlowScorer : AnswerScorer {
    std::shared_ptr<Shared> shared;
    explicit SlowScorer(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    ~SlowScorer() override { shared->scorerGone = true; }
    float Evaluate(int16_t*, int32_t, int32_t) override {
      shared->started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (shared->scorerGone) shared->usedAfterGone = true;
      return 50;
    }
    std::vector<WordMark> WordDecisions() override {
      if (shared->scorerGone) shared->usedAfterGone = true;
      return {};
    }
  };
  auto shared = std::make_shared<Shared>();
  {
    CycleHarness h(std::chrono::milliseconds(1000), std::make_unique<SlowScorer>(shared));
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks("qqLLL" + Repeat('q', 15)));
    h.cycle->RecordStart(2);
    h.Hear(20);
    ASSERT_TRUE(WaitUntil([&] { return shared->started.load(); }));
  }
  EngineWorker().Run([] {}).wait();  // whatever was still queued has run
  EXPECT_TRUE(shared->scorerGone);
  EXPECT_FALSE(shared->usedAfterGone);
}

struct LogCapture {
  static inline QStringList messages;
  static void Handler(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (QString::fromLatin1(context.category) == u"pelutiko.audio") messages << text;
  }
  LogCapture() {
    messages.clear();
    previous = qInstallMessageHandler(&Handler);
  }
  ~LogCapture() { qInstallMessageHandler(previous); }
  QtMessageHandler previous;
};

TEST(RecordingCycleWithoutSound, NoMicrophoneGivesTheNoSoundMessageAndALogLine) {
  LogCapture capture;
  CycleHarness h;
  h.input->Vanish();
  h.output->Vanish();
  h.cycle->PrepareRecording();
  h.cycle->RecordStart(0);
  h.cycle->RecordEnd();
  h.log.Drain();
  EXPECT_EQ(h.boxes.shown, QStringList({kNoSound}));
  EXPECT_EQ(h.movie.calls, QStringList({"wordMarks=", "Play", "ShowWrong"}));
  EXPECT_TRUE(capture.messages.join('\n').contains("no microphone"))
      << capture.messages.join('\n').toStdString();
  h.cycle->ReleaseRecording();
}

TEST(RecordingCycleWithoutSound, AMicrophoneVanishingMidAnswerStillEndsTheAnswer) {
  LogCapture capture;
  CycleHarness h;
  h.scorer->score = 40;
  h.cycle->PrepareRecording();
  h.input->Feed(Blocks("qqLLLLLL"));
  h.cycle->RecordStart(0);
  h.Hear(8);
  h.input->Vanish();
  EXPECT_EQ(h.input->Deliver(5), 0);
  h.cycle->RecordEnd();
  h.log.Drain();
  h.PlayAll();
  EXPECT_EQ(h.cycle->capture().state(), CaptureDevice::kFailed);
  EXPECT_EQ(h.scorer->heard.size(), 1u);
  EXPECT_EQ(h.scorer->heard[0].size(), 8u * 800);
  EXPECT_EQ(h.movie.calls, QStringList({"wordMarks=", "wordMarks=", "score=40", "ShowRight", "Play"}));
  EXPECT_TRUE(capture.messages.join('\n').contains("stop failed"))
      << capture.messages.join('\n').toStdString();
  // The next answer hears nothing and says so.
  h.cycle->RecordStart(0);
  h.cycle->RecordEnd();
  EXPECT_EQ(h.boxes.shown, QStringList({kNoSound}));
}

TEST(RecordingCycleWithoutSound, ReleaseWithAStalledMicrophoneCompletes) {
  CycleHarness h(std::chrono::milliseconds(200));
  h.cycle->PrepareRecording();
  h.cycle->RecordStart(0);
  h.input->stall().Begin();
  const auto before = std::chrono::steady_clock::now();
  h.cycle->RecordEnd();
  h.cycle->ReleaseRecording();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(h.boxes.shown, QStringList({kNoSound}));
  h.input->stall().Release();
}

TEST(WordMarks, WordsWithTheirDecisionsEscaped) {
  const std::pair<std::vector<WordMark>, QString> cases[] = {
      {{}, ""},
      {{{"hello", true}, {"my", true}, {"name", false}}, "hello:1|my:1|name:0"},
      {{{"a|b", true}, {"c:d", false}, {"50%", true}}, "a%7Cb:1|c%3Ad:0|50%25:1"},
      {{{"café", false}}, QString::fromUtf8("café:0")},
  };
  for (const auto& [marks, text] : cases) EXPECT_EQ(FormatWordMarks(marks), text);
}

}  // namespace
}  // namespace pelutiko
