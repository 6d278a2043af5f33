/*
 * Wraps progress numbers in a heap-allocated event; postEvent takes ownership, so nothing here
 * deletes it.
 */
#include "audio/audio_events.h"

#include <QCoreApplication>

namespace pelutiko {

void PostAudioEvent(QObject* receiver, QEvent::Type type, uint32_t samplesDone, uint32_t samplesTotal) {
  if (receiver == nullptr) return;
  QCoreApplication::postEvent(receiver, new AudioProgressEvent(type, samplesDone, samplesTotal));
}

}  // namespace pelutiko
