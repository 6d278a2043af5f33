#pragma once
// The speakers: a run of 16-bit mono samples queued at once in 100 ms chunks, with one posted
// notification per finished chunk (samplesDone = end of that chunk in samples from the start of the
// run, samplesTotal = the run's length; the last one has samplesDone = samplesTotal).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QEvent>

#include "audio/wave_device.h"

class QObject;

namespace pelutiko {

class PlaybackDevice {
 public:
  enum State : int { kReady = 0, kPlaying = 1, kStopped = 2, kFailed = 4 };

  explicit PlaybackDevice(std::shared_ptr<WaveOutput> output,
                          std::chrono::milliseconds waitLimit = std::chrono::milliseconds(1000));
  ~PlaybackDevice();
  PlaybackDevice(const PlaybackDevice&) = delete;
  PlaybackDevice& operator=(const PlaybackDevice&) = delete;

  bool PlaybackOpen(int32_t rate);
  // Queues data[0, length) and returns; `data` must stay valid until the last chunk is back.
  // Refused while a run is playing or after a failure.
  bool PlaybackPlay(const int16_t* data, uint32_t length, QObject* window, QEvent::Type message);
  // Abandons the run: every chunk not yet played comes back (and is announced) in queue order.
  bool PlaybackStop();
  bool PlaybackClose();

  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }

 private:
  static void OnPlaybackDone(void* instance, DeviceBlock* chunk);
  bool Bounded(const char* what, std::function<bool(WaveOutput&)> call);
  void SetState(State s) { state_.store(s, std::memory_order_release); }

  std::shared_ptr<WaveOutput> output_;
  std::chrono::milliseconds waitLimit_;
  bool open_ = false;
  bool abandoned_ = false;
  int32_t rate_ = 0;
  // Read by the callback; written only while no chunk is out.
  QObject* window_ = nullptr;
  QEvent::Type message_ = QEvent::None;
  const int16_t* data_ = nullptr;
  uint32_t length_ = 0;
  std::atomic<int> state_{kReady};
  // One descriptor per chunk of the current run, reused by the next run (every chunk of a run is
  // back before the next run may start). On the heap so that an abandoned output keeps them.
  std::unique_ptr<std::vector<DeviceBlock>> chunks_;
};

}  // namespace pelutiko
