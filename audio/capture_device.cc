/*
 * Records microphone samples through a WaveInput into the caller's array. CaptureOpen queues the
 * buffers, CaptureStart points the callback at the destination, and OnCaptureData copies each
 * returned buffer, posts a notification and queues the buffer again. Start, stop, reset and close
 * go through Bounded, whose time-out marks the input abandoned for good. The atomic state and
 * count are shared with the thread that runs the callback.
 */
#include "audio/capture_device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/audio_events.h"
#include "audio/audio_log.h"
#include "audio/bounded_call.h"

namespace pelutiko {

CaptureDevice::CaptureDevice(std::shared_ptr<WaveInput> input, std::chrono::milliseconds waitLimit)
    : input_(std::move(input)),
      callbackInput_(input_.get()),
      waitLimit_(waitLimit),
      slots_(std::make_unique<Slots>()) {}

CaptureDevice::~CaptureDevice() {
  if (open_) CaptureClose();
}

bool CaptureDevice::Bounded(const char* what, bool (WaveInput::*call)()) {
  if (abandoned_ || !input_) return false;
  // The helper's own reference keeps the input alive if the call returns only after this object is
  // gone.
  std::shared_ptr<WaveInput> input = input_;
  const std::optional<bool> result = CallWithin(waitLimit_, [input, call] { return (input.get()->*call)(); });
  if (!result) {
    qCWarning(lcAudio) << "capture:" << what << "did not return within" << waitLimit_.count()
                       << "ms; the input is abandoned";
    input_->Abandon();
    abandoned_ = true;
    // With this cleared, neither CaptureClose nor the destructor calls the hung input again.
    open_ = false;
    // The abandoned input may still hold the buffers; they are left to it.
    (void)slots_.release();
    slots_ = std::make_unique<Slots>();
    SetState(kFailed);
    return false;
  }
  if (!*result) qCWarning(lcAudio) << "capture:" << what << "failed:" << input_->LastError().c_str();
  return *result;
}

bool CaptureDevice::CaptureOpen(int32_t rate) {
  if (open_) return false;
  for (Slot& slot : *slots_) slot = Slot{};
  if (abandoned_ || !input_ || rate <= 0 || !input_->Supports(rate)) {
    qCWarning(lcAudio) << "capture: the default input device does not take 16-bit mono at" << rate
                       << "Hz:" << (input_ && !abandoned_ ? input_->LastError().c_str() : "no input");
    SetState(kFailed);
    return false;
  }
  if (!input_->Open(rate, &CaptureDevice::OnCaptureData, this)) {
    qCWarning(lcAudio) << "capture: cannot open the default input device:" << input_->LastError().c_str();
    SetState(kFailed);
    return false;
  }
  open_ = true;
  // Fifty milliseconds of 16-bit samples: at 16000 Hz, 32000 / 20 gives 1600 bytes, or 800
  // samples.
  const uint32_t bytes = static_cast<uint32_t>(rate) * 2 / 20;
  for (Slot& slot : *slots_) {
    slot.memory.reset(new (std::nothrow) int16_t[bytes / 2]);
    if (!slot.memory) {
      SetState(kFailed);
      return false;
    }
    slot.header = DeviceBlock{slot.memory.get(), bytes, 0, 0};
    if (!input_->AddBuffer(&slot.header)) {
      qCWarning(lcAudio) << "capture: cannot queue a buffer:" << input_->LastError().c_str();
      SetState(kFailed);
      return false;
    }
  }
  SetState(kReady);
  return true;
}

bool CaptureDevice::CaptureStart(int16_t* samples, uint32_t capacity, QObject* window, QEvent::Type message) {
  const State s = state();
  if (s != kReady && s != kStopped) {
    SetState(kFailed);
    return false;
  }
  // The callback reads these fields without a lock, so they are set before Start lets samples
  // flow.
  window_ = window;
  message_ = message;
  samples_ = samples;
  capacity_ = capacity;
  SetState(kRecording);
  count_.store(0, std::memory_order_release);
  if (!open_ || !Bounded("start", &WaveInput::Start)) {
    if (!open_) qCWarning(lcAudio) << "capture: no input device is open";
    SetState(kFailed);
    return false;
  }
  return true;
}

bool CaptureDevice::CaptureStop() {
  if (state() != kRecording) return false;
  if (!Bounded("stop", &WaveInput::Stop)) {
    SetState(kFailed);
    return false;
  }
  SetState(kStopped);
  return true;
}

bool CaptureDevice::CaptureClose() {
  // Set before the reset, which hands queued buffers back through OnCaptureData: the callback then
  // returns at once instead of queueing them again, which would keep the reset from ever emptying
  // its queue.
  SetState(kClosing);
  bool failed = false;
  // Only a time-out clears open_; a reset that merely fails still goes on to the close.
  if (open_ && !Bounded("reset", &WaveInput::Reset)) failed = !open_;
  for (Slot& slot : *slots_) slot = Slot{};
  if (!open_) {
    if (failed) SetState(kFailed);
    return false;
  }
  if (!Bounded("close", &WaveInput::Close) && !open_) {
    SetState(kFailed);
    return false;
  }
  open_ = false;
  return true;
}

void CaptureDevice::OnCaptureData(void* instance, DeviceBlock* buffer) {
  auto* self = static_cast<CaptureDevice*>(instance);
  if (self->state_.load(std::memory_order_acquire) == kClosing) return;
  uint32_t count = self->count_.load(std::memory_order_relaxed);
  const uint32_t room = self->capacity_ > count ? self->capacity_ - count : 0;
  // With capacity 2000 and count 1600, a buffer of 800 samples gives only 400. Once the storage is
  // full nothing more is copied, but the notifications go on.
  const uint32_t copied = std::min(room, buffer->bytesFilled / 2);
  if (copied > 0) std::memcpy(self->samples_ + count, buffer->data, copied * sizeof(int16_t));
  count += copied;
  // Stored after the copy with release order, so a reader that sees the new count also sees the
  // samples below it.
  self->count_.store(count, std::memory_order_release);
  PostAudioEvent(self->window_, self->message_, count, self->capacity_);
  buffer->runPlace = 0;
  buffer->bytesFilled = 0;
  self->callbackInput_->AddBuffer(buffer);
}

}  // namespace pelutiko
