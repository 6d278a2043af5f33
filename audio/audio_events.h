#pragma once
// The answer cycle's three messages as Qt events. The capture and playback callbacks post them from
// the audio threads; Qt delivers them in posting order on the receiver's (GUI) thread.
#include <cstdint>

#include <QEvent>

class QObject;

namespace pelutiko {

inline constexpr auto WM_CAPTURE_PROGRESS = static_cast<QEvent::Type>(3025);
inline constexpr auto WM_RECORDING_COMPLETE = static_cast<QEvent::Type>(3026);
inline constexpr auto WM_PLAYBACK_PROGRESS = static_cast<QEvent::Type>(3027);

class AudioProgressEvent : public QEvent {
 public:
  AudioProgressEvent(QEvent::Type type, uint32_t wParam, uint32_t lParam)
      : QEvent(type), wParam_(wParam), lParam_(lParam) {}
  uint32_t wParam() const { return wParam_; }
  uint32_t lParam() const { return lParam_; }

 private:
  uint32_t wParam_;
  uint32_t lParam_;
};

// Queues (type, wParam, lParam) for `receiver` without waiting; callable from any thread. The
// event object is the only memory this takes. Nothing happens when receiver is null.
void PostAudioEvent(QObject* receiver, QEvent::Type type, uint32_t wParam, uint32_t lParam);

}  // namespace pelutiko
