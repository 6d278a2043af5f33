#include "audio/audio_events.h"

#include <QCoreApplication>

namespace pelutiko {

void PostAudioEvent(QObject* receiver, QEvent::Type type, uint32_t wParam, uint32_t lParam) {
  if (receiver == nullptr) return;
  QCoreApplication::postEvent(receiver, new AudioProgressEvent(type, wParam, lParam));
}

}  // namespace pelutiko
