#include "audio/recording_cycle.h"

#include <QCoreApplication>

#include <cmath>

#include "audio/audio_events.h"
#include "audio/audio_log.h"
#include "audio/microphone_level.h"
#include "audio/word_marks.h"
#include "common/serial_worker.h"
#include "movie/loaded_unit.h"
#include "movie/message_boxes.h"
#include "movie/movie_call.h"
#include "movie/movie_host.h"
#include "movie/practice_history.h"

namespace pelutiko {

namespace {

// The movie's integer part of a score: rounded to single precision, then truncated toward zero.
QString ScoreText(float score) {
  if (!std::isfinite(score)) return QStringLiteral("0");
  const float clamped = std::fmax(-2147483520.0f, std::fmin(score, 2147483520.0f));
  return QString::number(static_cast<int32_t>(clamped));
}

}  // namespace

RecordingCycle::RecordingCycle(RecordingCycleParts parts) : p_(std::move(parts)) {
  m_.energyHistory.reserve(static_cast<size_t>(m_.quietBlocks) + 1);
  if (!p_.scoreWorker) ownWorker_ = std::make_unique<SerialWorker>();
  worker_ = p_.scoreWorker ? p_.scoreWorker : ownWorker_.get();
  pauseTimer_.setSingleShot(true);
  pauseTimer_.callOnTimeout([this] { AfterPause(); });
}

RecordingCycle::~RecordingCycle() {
  // The scorer belongs to this cycle: any scoring queued or running must end before it goes.
  if (!ownWorker_) worker_->Run([] {}).wait();
}

void RecordingCycle::Call(MovieCall call) { SendMovieCall(p_.movie, call); }

void RecordingCycle::Listening(bool on) {
  p_.movie.SetVariable(QString::fromLatin1(kListeningVariable), on ? QStringLiteral("1") : QStringLiteral("0"));
}

void RecordingCycle::MicrophoneLevel(int percent) {
  if (!p_.mixers || !p_.server) return;
  pelutiko::MicrophoneLevel(percent, *p_.mixers, *p_.server);
}

void RecordingCycle::PrepareRecording() {
  m_.voiceStarted = false;
  m_.recording = false;
  m_.voiceStart = 0;
  m_.sampleCount = 0;
  m_.quietBlocks = 15;
  if (!p_.capture->CaptureOpen(kRate)) qCWarning(lcAudio) << "no microphone: answers will hear nothing";
  if (!p_.playback->PlaybackOpen(kRate)) qCWarning(lcAudio) << "no speakers: answers will not be played back";
  m_.RecordingBuffer.assign(kCapacity, 0);
  m_.expectedIndex = -1;
}

void RecordingCycle::ReleaseRecording() {
  FinishPause();
  p_.capture->CaptureClose();
  p_.playback->PlaybackClose();
  m_.RecordingBuffer.clear();
  m_.RecordingBuffer.shrink_to_fit();
}

void RecordingCycle::CaptureStop() {
  FinishPause();
  p_.capture->CaptureStop();
}

void RecordingCycle::PlaybackStop() {
  FinishPause();
  p_.playback->PlaybackStop();
}

void RecordingCycle::RecordStart(int32_t index) {
  FinishPause();
  if (m_.recording) {
    // The device would refuse a second start and keep recording into the old count; stop it, and
    // drop the notifications of the recording that ends here.
    qCInfo(lcAudio) << "RecordStart during a recording: the running recording is stopped first";
    p_.capture->CaptureStop();
    if (p_.dialog) QCoreApplication::removePostedEvents(p_.dialog, kCaptureProgress);
  }
  score_ = {};  // a score never delivered belongs to the answer that ends here
  m_.expectedIndex = index;
  m_.maxEnergy = 0;
  m_.minEnergy = 0;
  m_.sampleCount = 0;
  m_.voiceStart = 0;
  m_.lastIndex = 0;
  m_.voiceStarted = false;
  m_.energyHistory.clear();
  p_.movie.SetVariable(QString::fromLatin1(kWordMarksVariable), QString());
  m_.recording = true;
  Listening(true);
  if (!p_.capture->CaptureStart(m_.RecordingBuffer.data(), static_cast<uint32_t>(m_.RecordingBuffer.size()),
                                p_.dialog, kCaptureProgress)) {
    qCWarning(lcAudio) << "the microphone cannot start (capture state" << p_.capture->state()
                       << "); this answer will hear nothing";
    return;
  }
  qCInfo(lcAudio) << "listening for the answer to phrase" << index;
}

void RecordingCycle::RecordEnd() {
  FinishPause();
  if (!m_.recording) return;
  qCInfo(lcAudio) << "the movie ended the answer after" << m_.sampleCount * 1000 / kRate << "ms recorded";
  m_.voiceStarted = false;
  m_.recording = false;
  p_.capture->CaptureStop();
  Listening(false);
  if (m_.maxEnergy >= kLoudEnough) {
    PostAudioEvent(p_.dialog, kRecordingComplete, 0, 0);
  } else {
    if (m_.maxEnergy == 0) qCInfo(lcAudio) << "RecordEnd: no sound arrived from the microphone";
    TooQuiet(kMessageNoSound);
  }
}

void RecordingCycle::TooQuiet(const char* message) {
  p_.boxes.Inform(QString::fromUtf8(message));
  p_.movie.Play();
  Call(MovieCall::ShowWrong);
}

void RecordingCycle::OnCaptureProgress(uint32_t n, uint32_t capacity) {
  if (!m_.recording || pausing_) return;
  m_.sampleCount = static_cast<int32_t>(n);
  if (m_.expectedIndex == -1 && n == capacity) {
    m_.voiceStarted = false;
    m_.recording = false;
    p_.capture->CaptureStop();
    Listening(false);
    Call(MovieCall::testFail);
    return;
  }
  // No new samples (the storage is full); a count below the last one cannot come from this
  // recording's device and is not weighed either.
  if (n <= m_.lastIndex || n > m_.RecordingBuffer.size()) return;

  double sum = 0;
  for (uint32_t i = m_.lastIndex; i < n; ++i) {
    const int32_t s = m_.RecordingBuffer[i];
    sum += static_cast<double>(s * s);
  }
  double energy = sum / static_cast<double>(n - m_.lastIndex);
  if (energy < kEnergyFloor) energy = kEnergyFloor;

  std::vector<double>& history = m_.energyHistory;
  history.push_back(energy);
  const size_t bound =
      m_.voiceStarted ? static_cast<size_t>(m_.quietBlocks) : static_cast<size_t>(kOnsetBlocks);
  if (history.size() > bound) history.erase(history.begin());
  m_.lastIndex = n;
  m_.minEnergy = m_.minEnergy == 0 ? energy : std::min(m_.minEnergy, energy);
  m_.maxEnergy = std::max(m_.maxEnergy, energy);
  const double threshold = m_.minEnergy * (std::log10(m_.maxEnergy / m_.minEnergy) + 4);

  if (!m_.voiceStarted) {
    int loud = 0;
    while (loud < static_cast<int>(history.size()) && history[loud] > threshold) ++loud;
    if (loud == kOnsetBlocks) {
      m_.voiceStarted = true;
      m_.voiceStart = n > kLeadIn ? static_cast<int32_t>(n - kLeadIn) : 0;
    }
    return;
  }

  int quiet = 0;
  while (quiet < static_cast<int>(history.size()) && history[quiet] < threshold) ++quiet;
  if (m_.expectedIndex == -1 && n - static_cast<uint32_t>(m_.voiceStart) > kTestSpan) {
    if (m_.maxEnergy >= kLoudEnough) {
      m_.voiceStarted = false;
      m_.recording = false;
      p_.capture->CaptureStop();
      Listening(false);
      Call(MovieCall::testOk);
    }
    return;
  }
  if (quiet < m_.quietBlocks) return;
  EndRecording();
}

void RecordingCycle::EndRecording() {
  // The answer is over: what the microphone hears from here on is not part of it.
  qCInfo(lcAudio) << "end of speech after" << m_.sampleCount * 1000 / kRate << "ms recorded";
  Listening(false);
  // The microphone keeps recording during the pause; the blocks that arrive meanwhile are not
  // weighed.
  if (p_.pause.count() > 0) {
    pausing_ = true;
    pauseTimer_.start(p_.pause);
    return;
  }
  AfterPause();
}

void RecordingCycle::FinishPause() {
  if (!pausing_) return;
  pauseTimer_.stop();
  AfterPause();
  // Had the pause held the thread, the completion would have been handled before anything that
  // arrived meanwhile.
  if (p_.dialog) QCoreApplication::sendPostedEvents(p_.dialog, kRecordingComplete);
}

void RecordingCycle::AfterPause() {
  pausing_ = false;
  m_.voiceStarted = false;
  m_.recording = false;
  p_.capture->CaptureStop();
  if (m_.maxEnergy >= kLoudEnough) {
    PostAudioEvent(p_.dialog, kRecordingComplete, 0, 0);
  } else {
    TooQuiet(kMessageTooQuiet);
  }
}

void RecordingCycle::OnRecordingComplete() {
  if (m_.sampleCount > m_.voiceStart) {
    if (!p_.playback->PlaybackPlay(m_.RecordingBuffer.data() + m_.voiceStart,
                                   static_cast<uint32_t>(m_.sampleCount - m_.voiceStart), p_.dialog,
                                   kPlaybackProgress)) {
      qCWarning(lcAudio) << "the answer cannot be played back (playback state" << p_.playback->state()
                         << "); it gets no score";
    } else if (p_.unit.EngineLoaded()) {
      StartScoring();
    }
  } else {
    Call(MovieCall::ShowWrong);
    p_.movie.Play();
  }
}

void RecordingCycle::StartScoring() {
  // The worker scores a copy: the engine changes the samples it scores, and playback still reads
  // the recording.
  std::vector<int16_t> segment(m_.RecordingBuffer.begin() + m_.voiceStart,
                               m_.RecordingBuffer.begin() + m_.sampleCount);
  AnswerScorer* scorer = p_.scorer.get();
  const int32_t index = m_.expectedIndex;
  score_ = worker_->Run([scorer, index, segment = std::move(segment)]() mutable {
    ScoredAnswer answer;
    answer.score = scorer->Evaluate(segment.data(), static_cast<int32_t>(segment.size()), index);
    answer.decisions = scorer->WordDecisions();
    return answer;
  });
}

void RecordingCycle::OnPlaybackProgress(uint32_t played, uint32_t length) {
  if (played != length) return;
  if (!p_.unit.EngineLoaded()) return;
  if (m_.sampleCount <= m_.voiceStart) return;
  // Normally scored long before playback ends; a unit loaded only after the recording was
  // complete is scored now.
  if (!score_.valid()) StartScoring();
  ScoredAnswer answer = score_.get();
  const QString text = ScoreText(answer.score);
  std::vector<WordMark> decisions = std::move(answer.decisions);
  // The marks agree with the score: an answer that earns no score has no word said right.
  if (text.toInt() <= 0) {
    for (WordMark& mark : decisions) mark.good = false;
  }
  const QString marks = FormatWordMarks(decisions);
  // The answer is kept (or dropped, within a bounded wait) before the movie learns its score.
  if (p_.recorder && m_.expectedIndex >= 0) p_.recorder->AnswerScored(m_.expectedIndex, text.toInt(), marks);
  p_.movie.SetVariable(QString::fromLatin1(kWordMarksVariable), marks);
  p_.movie.SetVariable(QStringLiteral("score"), text);
  Call(MovieCall::ShowRight);
  p_.movie.Play();
}

void RecordingCycle::AbandonAnswer() {
  FinishPause();
  if (m_.recording) Listening(false);
  m_.voiceStarted = false;
  m_.recording = false;
  m_.sampleCount = m_.voiceStart;
}

bool RecordingCycle::HandleEvent(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != kCaptureProgress && type != kRecordingComplete && type != kPlaybackProgress)
    return false;
  const auto* e = static_cast<AudioProgressEvent*>(event);
  if (type == kCaptureProgress) {
    OnCaptureProgress(e->samplesDone(), e->samplesTotal());
  } else if (type == kRecordingComplete) {
    OnRecordingComplete();
  } else {
    OnPlaybackProgress(e->samplesDone(), e->samplesTotal());
  }
  return true;
}

}  // namespace pelutiko
