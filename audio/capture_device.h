#pragma once
// The microphone: 16-bit mono samples recorded into storage the caller owns, with one posted
// notification (samplesDone = samples so far, samplesTotal = capacity) per filled 50 ms device
// buffer.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <QEvent>

#include "audio/wave_device.h"

class QObject;

namespace pelutiko {

class CaptureDevice {
 public:
  enum State : int { kReady = 0, kRecording = 1, kStopped = 2, kClosing = 3, kFailed = 4 };
  static constexpr int kBufferCount = 10;

  // `waitLimit` bounds every device call that can block; past it the device is Failed and the
  // input abandoned.
  explicit CaptureDevice(std::shared_ptr<WaveInput> input,
                         std::chrono::milliseconds waitLimit = std::chrono::milliseconds(1000));
  ~CaptureDevice();
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  // Opens the default input device at `rate` and queues the ten buffers; false when a device is
  // already open (it is left alone) or when anything fails (state Failed).
  bool CaptureOpen(int32_t rate);
  // Records into samples[0, capacity) from the start; `samples` must stay valid until the device
  // is closed. Refused (and the state becomes Failed) unless Ready or Stopped.
  bool CaptureStart(int16_t* samples, uint32_t capacity, QObject* window, QEvent::Type message);
  bool CaptureStop();
  bool CaptureClose();

  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  // Samples written since the last CaptureStart; those below it are final.
  uint32_t count() const { return count_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    DeviceBlock header;
    std::unique_ptr<int16_t[]> memory;
  };
  using Slots = std::array<Slot, kBufferCount>;

  static void OnCaptureData(void* instance, DeviceBlock* buffer);
  // Runs a blocking input call within the limit; on time-out abandons the input.
  bool Bounded(const char* what, bool (WaveInput::*call)());
  void SetState(State s) { state_.store(s, std::memory_order_release); }

  std::shared_ptr<WaveInput> input_;
  WaveInput* callbackInput_;  // what the callback re-queues into
  std::chrono::milliseconds waitLimit_;
  bool open_ = false;
  bool abandoned_ = false;
  // Read by the callback; written only while the device is not running.
  QObject* window_ = nullptr;
  QEvent::Type message_ = QEvent::None;
  int16_t* samples_ = nullptr;
  uint32_t capacity_ = 0;
  std::atomic<int> state_{kReady};
  std::atomic<uint32_t> count_{0};
  // On the heap so that an abandoned input's buffers can be left to it.
  std::unique_ptr<Slots> slots_;
};

}  // namespace pelutiko
