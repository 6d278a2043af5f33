#include "audio/portaudio_wave.h"

#include <portaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace pelutiko {

namespace {

// Pa_Initialize and Pa_Terminate are counted by PortAudio itself; a stream that was abandoned
// keeps its reference for good, because terminating under a hung stream could hang as well.
class PortAudioLibrary {
 public:
  bool Acquire(std::string& error) {
    const PaError e = Pa_Initialize();
    if (e != paNoError) {
      error = std::string("PortAudio cannot start: ") + Pa_GetErrorText(e);
      return false;
    }
    return true;
  }
  void Release() { Pa_Terminate(); }
};

PortAudioLibrary library;

// A fixed ring of buffer pointers: one thread appends, one takes from the front, never at the same
// time as another appender or taker. No allocation, no lock.
template <size_t N>
class BufferRing {
 public:
  bool Push(WaveBuffer* b) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == N) return false;
    ring_[tail % N] = b;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  WaveBuffer* Front() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return nullptr;
    return ring_[head % N];
  }
  void Pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

 private:
  std::array<WaveBuffer*, N> ring_{};
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

PaStreamParameters Parameters(PaDeviceIndex device, int32_t rate, bool input) {
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = 1;
  p.sampleFormat = paInt16;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  // Playback asks for a generous buffer: a busy machine then delays the answer a little instead of
  // tearing holes into it.
  // Capture asks for the high latency too: short device periods wake the process far more often
  // than the 50 ms buffers need, which costs CPU while it listens.
  const double latency =
      info ? (input ? info->defaultHighInputLatency : info->defaultHighOutputLatency) : 0.1;
  p.suggestedLatency = input ? std::max(latency, 0.1) : std::max(latency, 0.4);
  (void)rate;
  return p;
}

class PortAudioInput : public WaveInput {
 public:
  ~PortAudioInput() override {
    if (abandoned_) return;
    if (stream_) Pa_CloseStream(stream_);
    if (initialised_) library.Release();
  }

  bool Supports(int32_t rate) override {
    if (!Initialise()) return false;
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return Fail("no default input device");
    const PaStreamParameters p = Parameters(device, rate, true);
    const PaError e = Pa_IsFormatSupported(&p, nullptr, rate);
    return e == paFormatIsSupported ? true : Fail(Pa_GetErrorText(e));
  }

  bool Open(int32_t rate, WaveCallback callback, void* instance) override {
    if (!Initialise()) return false;
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return Fail("no default input device");
    callback_ = callback;
    instance_ = instance;
    const PaStreamParameters p = Parameters(device, rate, true);
    PaError e = Pa_OpenStream(&stream_, &p, nullptr, rate, static_cast<unsigned long>(rate / 20), paClipOff,
                              &PortAudioInput::StreamCallback, this);
    if (e != paNoError) {
      stream_ = nullptr;
      return Fail(Pa_GetErrorText(e));
    }
    // The stream runs from here to the close; Start and Stop only open and shut the flow into the
    // buffers. Starting a capture stream through ALSA's pulse plugin sometimes took two seconds
    // before the first samples arrived (the start of an answer was lost), with a second of CPU.
    e = Pa_StartStream(stream_);
    if (e != paNoError) {
      Pa_CloseStream(stream_);
      stream_ = nullptr;
      return Fail(Pa_GetErrorText(e));
    }
    return true;
  }

  bool AddBuffer(WaveBuffer* buffer) override {
    return queue_.Push(buffer) ? true : Fail("buffer queue full");
  }

  bool Start() override {
    if (!stream_) return Fail("not open");
    if (Pa_IsStreamActive(stream_) != 1) return Fail("the input stream has stopped");
    delivering_.store(true);
    return true;
  }

  bool Stop() override {
    if (!stream_) return Fail("not open");
    ShutFlow();
    if (abandoned_) return false;
    // The callback no longer touches the buffers: hand back the partly filled one from here.
    WaveBuffer* b = queue_.Front();
    if (b && b->bytesRecorded > 0) {
      queue_.Pop();
      callback_(instance_, b);
    }
    return true;
  }

  bool Reset() override {
    if (!stream_) return Fail("not open");
    ShutFlow();
    if (Pa_IsStreamStopped(stream_) == 0) {
      const PaError e = Pa_AbortStream(stream_);
      if (e != paNoError && e != paStreamIsStopped) return Fail(Pa_GetErrorText(e));
    }
    while (WaveBuffer* b = queue_.Front()) {
      if (abandoned_) return false;
      queue_.Pop();
      callback_(instance_, b);
    }
    return true;
  }

  bool Close() override {
    if (!stream_) return Fail("not open");
    const PaError e = Pa_CloseStream(stream_);
    stream_ = nullptr;
    return e == paNoError ? true : Fail(Pa_GetErrorText(e));
  }

  void Abandon() override { abandoned_ = true; }
  std::string LastError() const override {
    std::lock_guard lock(errorMutex_);
    return error_;
  }

 private:
  bool Initialise() {
    if (initialised_) return true;
    std::string error;
    if (!library.Acquire(error)) return Fail(error.c_str());
    initialised_ = true;
    return true;
  }
  bool Fail(const char* why) {
    std::lock_guard lock(errorMutex_);
    error_ = why;
    return false;
  }

  static int StreamCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                            PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioInput*>(user);
    if (self->abandoned_.load(std::memory_order_acquire)) return paAbort;
    self->busy_.store(true);
    if (!self->delivering_.load()) {
      self->busy_.store(false);
      return paContinue;
    }
    const auto* in = static_cast<const int16_t*>(input);
    while (frames > 0) {
      WaveBuffer* b = self->queue_.Front();
      if (b == nullptr) break;  // no buffer queued: these samples are lost
      const uint32_t room = (b->bufferLength - b->bytesRecorded) / 2;
      const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(room, frames));
      int16_t* to = b->data + b->bytesRecorded / 2;
      if (in) {
        std::memcpy(to, in, n * sizeof(int16_t));
        in += n;
      } else {
        std::memset(to, 0, n * sizeof(int16_t));
      }
      b->bytesRecorded += n * 2;
      frames -= n;
      if (b->bytesRecorded == b->bufferLength) {
        self->queue_.Pop();
        self->callback_(self->instance_, b);
      }
    }
    self->busy_.store(false);
    return paContinue;
  }

  // Shuts the flow and waits until no callback is inside it. Both flags are sequentially
  // consistent: a callback that sets `busy_` after this stored false to `delivering_` sees false.
  void ShutFlow() {
    delivering_.store(false);
    while (busy_.load() && !abandoned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  PaStream* stream_ = nullptr;
  bool initialised_ = false;
  std::atomic<bool> delivering_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> abandoned_{false};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
  BufferRing<16> queue_;
  mutable std::mutex errorMutex_;
  std::string error_;
};

class PortAudioOutput : public WaveOutput {
 public:
  ~PortAudioOutput() override {
    if (abandoned_) return;
    if (stream_) Pa_CloseStream(stream_);
    if (initialised_) library.Release();
  }

  bool Supports(int32_t rate) override {
    if (!Initialise()) return false;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return Fail("no default output device");
    const PaStreamParameters p = Parameters(device, rate, false);
    const PaError e = Pa_IsFormatSupported(nullptr, &p, rate);
    return e == paFormatIsSupported ? true : Fail(Pa_GetErrorText(e));
  }

  bool Open(int32_t rate, WaveCallback callback, void* instance) override {
    if (!Initialise()) return false;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return Fail("no default output device");
    callback_ = callback;
    instance_ = instance;
    rate_ = rate;
    const PaStreamParameters p = Parameters(device, rate, false);
    const PaError e = Pa_OpenStream(&stream_, nullptr, &p, rate, static_cast<unsigned long>(rate / 20),
                                    paClipOff, &PortAudioOutput::StreamCallback, this);
    if (e != paNoError) {
      stream_ = nullptr;
      return Fail(Pa_GetErrorText(e));
    }
    return true;
  }

  // The stream runs from the first chunk until a reset or close; between runs it plays silence.
  bool Write(WaveBuffer* chunk) override {
    if (!stream_) return Fail("not open");
    if (!queue_.Push(chunk)) return Fail("chunk queue full");
    if (!running_) {
      leadIn_ = static_cast<uint32_t>(rate_ / 2);
      const PaError e = Pa_StartStream(stream_);
      if (e != paNoError && e != paStreamIsNotStopped) return Fail(Pa_GetErrorText(e));
      running_ = true;
    }
    return true;
  }

  bool Reset() override {
    if (!stream_) return Fail("not open");
    if (running_) {
      const PaError e = Pa_AbortStream(stream_);
      if (e != paNoError && e != paStreamIsStopped) return Fail(Pa_GetErrorText(e));
      running_ = false;
    }
    position_ = 0;
    while (WaveBuffer* c = queue_.Front()) {
      if (abandoned_) return false;
      queue_.Pop();
      callback_(instance_, c);
    }
    return true;
  }

  bool Close() override {
    if (!stream_) return Fail("not open");
    const PaError e = Pa_CloseStream(stream_);
    stream_ = nullptr;
    running_ = false;
    return e == paNoError ? true : Fail(Pa_GetErrorText(e));
  }

  void Abandon() override { abandoned_ = true; }
  std::string LastError() const override {
    std::lock_guard lock(errorMutex_);
    return error_;
  }

 private:
  bool Initialise() {
    if (initialised_) return true;
    std::string error;
    if (!library.Acquire(error)) return Fail(error.c_str());
    initialised_ = true;
    return true;
  }
  bool Fail(const char* why) {
    std::lock_guard lock(errorMutex_);
    error_ = why;
    return false;
  }

  static int StreamCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                            PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioOutput*>(user);
    if (self->abandoned_.load(std::memory_order_acquire)) return paAbort;
    auto* out = static_cast<int16_t*>(output);
    if (self->leadIn_ > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(self->leadIn_, frames));
      std::memset(out, 0, n * sizeof(int16_t));
      out += n;
      frames -= n;
      self->leadIn_ -= n;
    }
    while (frames > 0) {
      WaveBuffer* c = self->queue_.Front();
      if (c == nullptr) {
        std::memset(out, 0, frames * sizeof(int16_t));
        break;
      }
      const uint32_t left = c->bufferLength / 2 - self->position_;
      const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(left, frames));
      std::memcpy(out, c->data + self->position_, n * sizeof(int16_t));
      out += n;
      frames -= n;
      self->position_ += n;
      if (self->position_ == c->bufferLength / 2) {
        self->position_ = 0;
        self->queue_.Pop();
        self->callback_(self->instance_, c);
      }
    }
    return paContinue;
  }

  PaStream* stream_ = nullptr;
  bool initialised_ = false;
  bool running_ = false;
  std::atomic<bool> abandoned_{false};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
  BufferRing<512> queue_;
  uint32_t position_ = 0;  // samples of the front chunk already played
  int32_t rate_ = 0;
  // Silence played first after each start: the first moments of a starting stream can be lost
  // on the way to the sound server (a quarter second was seen lost).
  uint32_t leadIn_ = 0;
  mutable std::mutex errorMutex_;
  std::string error_;
};

}  // namespace

std::shared_ptr<WaveInput> MakePortAudioInput() { return std::make_shared<PortAudioInput>(); }
std::shared_ptr<WaveOutput> MakePortAudioOutput() { return std::make_shared<PortAudioOutput>(); }

}  // namespace pelutiko
