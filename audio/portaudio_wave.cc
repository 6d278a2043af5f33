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

#include "common/result.h"

namespace pelutiko {

namespace {

// Pa_Initialize and Pa_Terminate are counted by PortAudio itself; a stream that was abandoned
// keeps its reference for good, because terminating under a hung stream could hang as well.
class PortAudioLibrary {
 public:
  Status Acquire() {
    const PaError e = Pa_Initialize();
    if (e != paNoError) return Fail(std::string("PortAudio cannot start: ") + Pa_GetErrorText(e));
    return {};
  }
  void Release() { Pa_Terminate(); }
};

PortAudioLibrary library;

// A fixed ring of buffer pointers: one thread appends, one takes from the front, never at the same
// time as another appender or taker. No allocation, no lock.
template <size_t N>
class BufferRing {
 public:
  bool Push(DeviceBlock* b) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == N) return false;
    ring_[tail % N] = b;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  DeviceBlock* Front() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return nullptr;
    return ring_[head % N];
  }
  void Pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

 private:
  std::array<DeviceBlock*, N> ring_{};
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

PaStreamParameters Parameters(PaDeviceIndex device, int32_t rate, bool input) {
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = 1;
  p.sampleFormat = paInt16;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  // Both ask for the high latency, at least 0.1 s: short device periods wake the process far more
  // often than the 50 ms buffers need, which costs CPU while it listens. The output runs all the
  // time and its buffer is always full, so whatever it holds delays every answer played back.
  const double latency =
      info ? (input ? info->defaultHighInputLatency : info->defaultHighOutputLatency) : 0.1;
  p.suggestedLatency = std::max(latency, 0.1);
  (void)rate;
  return p;
}

// What both directions share: the library reference, the stream on the default device, and the
// last error, which the worker thread may read while the GUI thread sets it.
class PortAudioStream {
 public:
  explicit PortAudioStream(bool input) : input_(input) {}
  ~PortAudioStream() {
    if (abandoned_) return;
    if (stream_) Pa_CloseStream(stream_);
    if (initialised_) library.Release();
  }

  bool Supports(int32_t rate) {
    PaDeviceIndex device = paNoDevice;
    if (!DefaultDevice(device)) return false;
    const PaStreamParameters p = Parameters(device, rate, input_);
    const PaError e = Pa_IsFormatSupported(input_ ? &p : nullptr, input_ ? nullptr : &p, rate);
    return e == paFormatIsSupported ? true : Fail(Pa_GetErrorText(e));
  }

  // Opens the stream with 50 ms device buffers; it does not start it.
  bool Open(int32_t rate, PaStreamCallback* callback, void* user) {
    PaDeviceIndex device = paNoDevice;
    if (!DefaultDevice(device)) return false;
    const PaStreamParameters p = Parameters(device, rate, input_);
    const PaError e = Pa_OpenStream(&stream_, input_ ? &p : nullptr, input_ ? nullptr : &p, rate,
                                    static_cast<unsigned long>(rate / 20), paClipOff, callback, user);
    if (e != paNoError) {
      stream_ = nullptr;
      return Fail(Pa_GetErrorText(e));
    }
    return true;
  }

  bool Start() {
    const PaError e = Pa_StartStream(stream_);
    return e == paNoError || e == paStreamIsNotStopped ? true : Fail(Pa_GetErrorText(e));
  }

  bool Abort() {
    const PaError e = Pa_AbortStream(stream_);
    return e == paNoError || e == paStreamIsStopped ? true : Fail(Pa_GetErrorText(e));
  }

  bool Close() {
    if (!stream_) return Fail("not open");
    const PaError e = Pa_CloseStream(stream_);
    stream_ = nullptr;
    return e == paNoError ? true : Fail(Pa_GetErrorText(e));
  }

  bool Fail(const char* why) {
    std::lock_guard lock(errorMutex_);
    error_ = why;
    return false;
  }

  std::string LastError() const {
    std::lock_guard lock(errorMutex_);
    return error_;
  }

  PaStream* stream() const { return stream_; }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  void Abandon() { abandoned_ = true; }

 private:
  bool DefaultDevice(PaDeviceIndex& device) {
    if (!initialised_) {
      if (const Status started = library.Acquire(); !started) return Fail(started.reason().c_str());
      initialised_ = true;
    }
    device = input_ ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return Fail(input_ ? "no default input device" : "no default output device");
    return true;
  }

  const bool input_;
  PaStream* stream_ = nullptr;
  bool initialised_ = false;
  std::atomic<bool> abandoned_{false};
  mutable std::mutex errorMutex_;
  std::string error_;
};

class PortAudioInput : public WaveInput {
 public:
  bool Supports(int32_t rate) override { return stream_.Supports(rate); }

  bool Open(int32_t rate, WaveCallback callback, void* instance) override {
    callback_ = callback;
    instance_ = instance;
    if (!stream_.Open(rate, &PortAudioInput::StreamCallback, this)) return false;
    // The stream runs from here to the close; Start and Stop only open and shut the flow into the
    // buffers. Starting a capture stream through ALSA's pulse plugin sometimes took two seconds
    // before the first samples arrived (the start of an answer was lost), with a second of CPU.
    if (!stream_.Start()) {
      stream_.Close();
      return false;
    }
    return true;
  }

  bool AddBuffer(DeviceBlock* buffer) override {
    return queue_.Push(buffer) ? true : stream_.Fail("buffer queue full");
  }

  bool Start() override {
    if (!stream_.stream()) return stream_.Fail("not open");
    if (Pa_IsStreamActive(stream_.stream()) != 1) return stream_.Fail("the input stream has stopped");
    delivering_.store(true);
    return true;
  }

  bool Stop() override {
    if (!stream_.stream()) return stream_.Fail("not open");
    ShutFlow();
    if (stream_.abandoned()) return false;
    // The callback no longer touches the buffers: hand back the partly filled one from here.
    DeviceBlock* b = queue_.Front();
    if (b && b->bytesFilled > 0) {
      queue_.Pop();
      callback_(instance_, b);
    }
    return true;
  }

  bool Reset() override {
    if (!stream_.stream()) return stream_.Fail("not open");
    ShutFlow();
    if (Pa_IsStreamStopped(stream_.stream()) == 0 && !stream_.Abort()) return false;
    while (DeviceBlock* b = queue_.Front()) {
      if (stream_.abandoned()) return false;
      queue_.Pop();
      callback_(instance_, b);
    }
    return true;
  }

  bool Close() override { return stream_.Close(); }
  void Abandon() override { stream_.Abandon(); }
  std::string LastError() const override { return stream_.LastError(); }

 private:
  static int StreamCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                            PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioInput*>(user);
    if (self->stream_.abandoned()) return paAbort;
    self->busy_.store(true);
    if (!self->delivering_.load()) {
      self->busy_.store(false);
      return paContinue;
    }
    const auto* in = static_cast<const int16_t*>(input);
    while (frames > 0) {
      DeviceBlock* b = self->queue_.Front();
      if (b == nullptr) break;  // no buffer queued: these samples are lost
      const uint32_t room = (b->byteLength - b->bytesFilled) / 2;
      const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(room, frames));
      int16_t* to = b->data + b->bytesFilled / 2;
      if (in) {
        std::memcpy(to, in, n * sizeof(int16_t));
        in += n;
      } else {
        std::memset(to, 0, n * sizeof(int16_t));
      }
      b->bytesFilled += n * 2;
      frames -= n;
      if (b->bytesFilled == b->byteLength) {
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
    while (busy_.load() && !stream_.abandoned()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::atomic<bool> delivering_{false};
  std::atomic<bool> busy_{false};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
  BufferRing<16> queue_;
  // Last, so that it goes first: the stream is closed before anything its callback touches.
  PortAudioStream stream_{true};
};

class PortAudioOutput : public WaveOutput {
 public:
  bool Supports(int32_t rate) override { return stream_.Supports(rate); }

  // The stream runs from here to the close and plays silence while no chunk is queued: a stream
  // that starts only with the first chunk loses the start of it on the way to the sound server
  // (a quarter second was seen lost).
  bool Open(int32_t rate, WaveCallback callback, void* instance) override {
    callback_ = callback;
    instance_ = instance;
    if (!stream_.Open(rate, &PortAudioOutput::StreamCallback, this)) return false;
    if (!stream_.Start()) {
      stream_.Close();
      return false;
    }
    delivering_.store(true);
    return true;
  }

  bool Write(DeviceBlock* chunk) override {
    if (!stream_.stream()) return stream_.Fail("not open");
    if (Pa_IsStreamActive(stream_.stream()) != 1) return stream_.Fail("the output stream has stopped");
    return queue_.Push(chunk) ? true : stream_.Fail("chunk queue full");
  }

  // The stream plays on; the callback is kept away from the queue while the chunks come back.
  bool Reset() override {
    if (!stream_.stream()) return stream_.Fail("not open");
    ShutFlow();
    while (DeviceBlock* c = queue_.Front()) {
      if (stream_.abandoned()) return false;
      queue_.Pop();
      callback_(instance_, c);
    }
    position_ = 0;
    delivering_.store(true);
    return true;
  }

  bool Close() override {
    ShutFlow();
    return stream_.Close();
  }
  void Abandon() override { stream_.Abandon(); }
  std::string LastError() const override { return stream_.LastError(); }

 private:
  static int StreamCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                            PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioOutput*>(user);
    if (self->stream_.abandoned()) return paAbort;
    auto* out = static_cast<int16_t*>(output);
    self->busy_.store(true);
    while (frames > 0 && self->delivering_.load()) {
      DeviceBlock* c = self->queue_.Front();
      if (c == nullptr) break;
      const uint32_t left = c->byteLength / 2 - self->position_;
      const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(left, frames));
      std::memcpy(out, c->data + self->position_, n * sizeof(int16_t));
      out += n;
      frames -= n;
      self->position_ += n;
      if (self->position_ == c->byteLength / 2) {
        self->position_ = 0;
        self->queue_.Pop();
        self->callback_(self->instance_, c);
      }
    }
    self->busy_.store(false);
    std::memset(out, 0, frames * sizeof(int16_t));
    return paContinue;
  }

  // Shuts the flow and waits until no callback is inside it (as the input's).
  void ShutFlow() {
    delivering_.store(false);
    while (busy_.load() && !stream_.abandoned()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::atomic<bool> delivering_{false};
  std::atomic<bool> busy_{false};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
  BufferRing<512> queue_;
  uint32_t position_ = 0;  // samples of the front chunk already played
  // Last, so that it goes first: the stream is closed before anything its callback touches.
  PortAudioStream stream_{false};
};

}  // namespace

std::shared_ptr<WaveInput> MakePortAudioInput() { return std::make_shared<PortAudioInput>(); }
std::shared_ptr<WaveOutput> MakePortAudioOutput() { return std::make_shared<PortAudioOutput>(); }

}  // namespace pelutiko
