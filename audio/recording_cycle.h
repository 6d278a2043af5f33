#pragma once
// The answer cycle: "RecordStart" starts the microphone, each 50 ms block is weighed against an
// adaptive threshold to find where speech starts and ends, the spoken part is played back, and
// when playback ends the speech engine scores it and the movie gets "score" and "ShowRight". A
// recording that is too quiet ends in a message box and "ShowWrong"; the phrase index -1 is the
// microphone test ("testOk", "testFail"). The cycle lives on the GUI thread and never blocks it:
// the pause after the end of speech is a timer, and the answer is scored on the engine worker
// from the moment the recording is complete, while it is played back; the score reaches the
// movie when playback ends, in the same order of calls as if it had been computed then.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include <QTimer>

#include "audio/answer_scorer.h"
#include "audio/capture_device.h"
#include "audio/mixer_controls.h"
#include "audio/playback_device.h"
#include "movie/answer_cycle.h"
#include "movie/movie_call.h"

class QObject;

namespace pelutiko {

class LoadedUnit;
class AnswerRecorder;
class MessageBoxes;
class MovieHost;
class SerialWorker;

inline constexpr char kMessageTooQuiet[] = "声音太小啦！请调整一下您的麦克风音量和声卡设置！";
inline constexpr char kMessageNoSound[] = "对不起，没有录到声音哦！请检查一下麦克风和声卡设置！";
// Beyond the basic vocabulary: "1" from "RecordStart" while the microphone records the answer,
// "0" once the answer is over (the end of speech found, "RecordEnd", "ReStart", the microphone
// test's end), so a movie can show that the answer is being played back and judged.
inline constexpr char kListeningVariable[] = "listening";

// The recording members, readable by tests.
struct RecordingMembers {
  std::vector<int16_t> RecordingBuffer;  // kCapacity samples once prepared
  int32_t expectedIndex = -1;
  bool recording = false;
  bool voiceStarted = false;
  int32_t voiceStart = 0;
  int32_t sampleCount = 0;
  uint32_t lastIndex = 0;
  double minEnergy = 0;
  double maxEnergy = 0;
  std::vector<double> energyHistory;  // oldest first
  int32_t quietBlocks = 15;
};

struct RecordingCycleParts {
  MovieHost& movie;
  const LoadedUnit& unit;  // `engineLoaded`
  MessageBoxes& boxes;
  QObject* dialog;  // receives the three messages and hands them to HandleEvent
  std::unique_ptr<CaptureDevice> capture;
  std::unique_ptr<PlaybackDevice> playback;
  std::unique_ptr<AnswerScorer> scorer;
  std::unique_ptr<CardMixers> mixers;    // may be null: no mixer step
  std::unique_ptr<SoundServer> server;   // may be null: no server step
  std::chrono::milliseconds pause{300};  // before stopping at the end of speech
  AnswerRecorder* recorder = nullptr;    // may be null: scored answers are not recorded
  // Where the scorer runs; it must be the thread every other use of the engine goes through.
  // Null: the cycle keeps a worker of its own.
  SerialWorker* scoreWorker = nullptr;
};

// What the engine said about one answer.
struct ScoredAnswer {
  float score = 0;
  std::vector<WordMark> decisions;
};

class RecordingCycle : public AnswerCycle {
 public:
  static constexpr int32_t kRate = 16000;
  static constexpr uint32_t kCapacity = 320000;
  static constexpr double kEnergyFloor = 300;
  static constexpr int kOnsetBlocks = 3;
  static constexpr uint32_t kLeadIn = 6400;
  static constexpr double kLoudEnough = 10000;
  static constexpr uint32_t kTestSpan = 16000;

  explicit RecordingCycle(RecordingCycleParts parts);
  ~RecordingCycle() override;

  void MicrophoneLevel(int percent) override;
  void PrepareRecording() override;
  void ReleaseRecording() override;
  void CaptureStop() override;
  void PlaybackStop() override;
  void RecordStart(int32_t index) override;
  void RecordEnd() override;
  // "ReStart": the recording ends and the segment becomes empty, so a pending playback end
  // scores nothing and a pending completion answers "ShowWrong".
  void AbandonAnswer() override;
  bool HandleEvent(QEvent* event) override;

  void OnCaptureProgress(uint32_t n, uint32_t capacity);
  void OnRecordingComplete();
  void OnPlaybackProgress(uint32_t played, uint32_t length);

  const RecordingMembers& members() const { return m_; }
  CaptureDevice& capture() { return *p_.capture; }
  PlaybackDevice& playback() { return *p_.playback; }

 private:
  void EndRecording();
  // The end of the recording after the pause.
  void AfterPause();
  // A command or notification that arrives during the pause finds the pause over, as it would
  // have if the pause had held the thread.
  void FinishPause();
  void StartScoring();
  void TooQuiet(const char* message);
  void Listening(bool on);
  void Call(MovieCall call);

  RecordingCycleParts p_;
  RecordingMembers m_;
  std::unique_ptr<SerialWorker> ownWorker_;
  SerialWorker* worker_;
  QTimer pauseTimer_;
  bool pausing_ = false;
  // The score of the segment now being played back, computed on the worker; invalid when none.
  std::future<ScoredAnswer> score_;
};

}  // namespace pelutiko
