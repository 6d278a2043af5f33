#pragma once
// The thin layer under the capture and playback devices: an input that fills queued buffers and an
// output that plays queued chunks, each handing its buffers back through one callback on a thread
// of its own. PortAudio (portaudio_wave.h) is the real one; the tests have a scripted one
// (tests/audio/scripted_wave.h).
#include <cstdint>
#include <string>

namespace pelutiko {

// One block of samples handed to a device: a capture buffer to fill or a playback chunk to play.
// Its owner (CaptureDevice, PlaybackDevice) keeps it and the sample memory alive while the device
// holds it.
struct DeviceBlock {
  int16_t* data = nullptr;
  uint32_t byteLength = 0;   // the block's size in bytes
  uint32_t bytesFilled = 0;  // input: bytes filled when the buffer comes back
  uint32_t runPlace = 0;     // output: kFirstOfRun, kLastOfRun or 0 (a chunk in between)
};

// Where a playback chunk lies in its run; a run of one chunk has only kLastOfRun.
inline constexpr uint32_t kFirstOfRun = 0x4;
inline constexpr uint32_t kLastOfRun = 0x8;

// Runs on the device's thread for every buffer that comes back, in queue order. It must not
// block; it may queue the buffer again.
using WaveCallback = void (*)(void* instance, DeviceBlock* buffer);

// Calls that may block (Start, Stop, Reset, Close, and the output's Open) are made through a time
// limit by the devices; a backend that did not return in time is told to Abandon and is never used
// again.
class WaveInput {
 public:
  virtual ~WaveInput() = default;
  // Whether the default input device takes 16-bit mono at this rate; does not open it.
  virtual bool Supports(int32_t rate) = 0;
  virtual bool Open(int32_t rate, WaveCallback callback, void* instance) = 0;
  // Appends a buffer to the queue; also called from the callback (no allocation, no lock).
  virtual bool AddBuffer(DeviceBlock* buffer) = 0;
  virtual bool Start() = 0;
  // Stops recording; the partly filled buffer comes back with the bytes recorded so far, the empty
  // ones stay queued.
  virtual bool Stop() = 0;
  // Stops and hands every queued buffer back.
  virtual bool Reset() = 0;
  virtual bool Close() = 0;
  // Never blocks: the callback is not called again and no buffer is touched again.
  virtual void Abandon() = 0;
  // Why the last call failed, for the log.
  virtual std::string LastError() const = 0;
};

class WaveOutput {
 public:
  virtual ~WaveOutput() = default;
  virtual bool Supports(int32_t rate) = 0;
  // Opens and starts the output, which plays silence whenever no chunk is queued, until the close.
  virtual bool Open(int32_t rate, WaveCallback callback, void* instance) = 0;
  // Appends a chunk to the play queue and returns at once; chunks play in order, each once, and
  // each comes back through the callback when it has been played.
  virtual bool Write(DeviceBlock* chunk) = 0;
  // Hands every queued chunk back, in order; the output goes on with silence.
  virtual bool Reset() = 0;
  virtual bool Close() = 0;
  virtual void Abandon() = 0;
  virtual std::string LastError() const = 0;
};

}  // namespace pelutiko
