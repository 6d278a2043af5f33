#pragma once
// The answer cycle's three messages as Qt events. The capture and playback callbacks post them from
// the audio threads; Qt delivers them in posting order on the receiver's (GUI) thread.
#include <cstdint>

#include <QEvent>

class QObject;

namespace pelutiko {

// A capture buffer was filled: samples recorded so far, of the storage's capacity.
inline constexpr auto kCaptureProgress = static_cast<QEvent::Type>(3025);
// The recording of an answer loud enough to judge has ended; it carries no samples.
inline constexpr auto kRecordingComplete = static_cast<QEvent::Type>(3026);
// A playback chunk was played: the end of that chunk in samples from the start of the run, of the
// run's length.
inline constexpr auto kPlaybackProgress = static_cast<QEvent::Type>(3027);

class AudioProgressEvent : public QEvent {
 public:
  AudioProgressEvent(QEvent::Type type, uint32_t samplesDone, uint32_t samplesTotal)
      : QEvent(type), samplesDone_(samplesDone), samplesTotal_(samplesTotal) {}
  uint32_t samplesDone() const { return samplesDone_; }
  uint32_t samplesTotal() const { return samplesTotal_; }

 private:
  uint32_t samplesDone_;
  uint32_t samplesTotal_;
};

// Queues (type, samplesDone, samplesTotal) for `receiver` without waiting; callable from any
// thread. The event object is the only memory this takes. Nothing happens when receiver is null.
void PostAudioEvent(QObject* receiver, QEvent::Type type, uint32_t samplesDone, uint32_t samplesTotal);

}  // namespace pelutiko
