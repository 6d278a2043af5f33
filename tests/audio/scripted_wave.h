#pragma once
// The test backend: an input that "hears" scripted samples and an output that "plays" into a list,
// each handing its buffers back on a thread of its own, only when the test says so. Switches make
// any call fail, and a stalled device never returns from Stop, Reset or Close (an output also from
// Open) until released.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/wave_device.h"

namespace pelutiko {

// One thread that runs tasks in order; Run waits for the task to finish.
class TaskThread {
 public:
  TaskThread();
  ~TaskThread();
  void Run(std::function<void()> task);
  void Post(std::function<void()> task);

 private:
  void Loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::thread thread_;
};

// A stall that a test switches on and releases; blocked calls return once it is released.
class Stall {
 public:
  void Begin();
  void Release();
  void WaitWhileStalled();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool stalled_ = false;
};

class ScriptedInput : public WaveInput {
 public:
  ScriptedInput() = default;
  ~ScriptedInput() override;

  // Appends to what the microphone hears; past the end it hears silence.
  void Feed(std::span<const int16_t> samples);
  // While started: fills and hands back up to `count` queued buffers on the backend thread and
  // returns how many came back. A vanished device hands back nothing.
  int Deliver(int count);
  // Fills `samples` heard samples into the first queued buffer without handing it back (a stop
  // then returns it partly filled).
  void DeliverPartial(uint32_t samples);
  // The device is gone: nothing more is delivered and every later call fails.
  void Vanish() { vanished_ = true; }
  Stall& stall() { return stall_; }

  bool refuseFormat = false;
  bool failOpen = false;
  bool failStart = false;
  bool failStop = false;
  int failAddBufferAt = -1;  // the n-th AddBuffer (from 0) fails

  int32_t openedRate() const { return rate_; }
  bool started() const { return started_; }
  int queued() const;

  bool Supports(int32_t rate) override;
  bool Open(int32_t rate, WaveCallback callback, void* instance) override;
  bool AddBuffer(DeviceBlock* buffer) override;
  bool Start() override;
  bool Stop() override;
  bool Reset() override;
  bool Close() override;
  void Abandon() override { abandoned_ = true; }
  std::string LastError() const override { return error_; }

 private:
  bool Fail(const char* why);
  void HandBack(DeviceBlock* buffer);
  void FillFromScript(DeviceBlock* buffer, uint32_t samples);

  mutable std::mutex mutex_;  // guards heard_, position_, queue_
  std::vector<int16_t> heard_;
  size_t position_ = 0;
  std::deque<DeviceBlock*> queue_;
  int addCount_ = 0;
  int32_t rate_ = 0;
  std::atomic<bool> open_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> vanished_{false};
  std::atomic<bool> abandoned_{false};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
  std::string error_;
  Stall stall_;
  TaskThread thread_;
};

class ScriptedOutput : public WaveOutput {
 public:
  ScriptedOutput() = default;
  ~ScriptedOutput() override;

  // When set, every chunk finishes as soon as it is written (on the backend thread).
  bool autoFinish = false;
  // Finishes up to `count` queued chunks on the backend thread; returns how many finished.
  int Finish(int count);
  void Vanish() { vanished_ = true; }
  Stall& stall() { return stall_; }

  bool refuseFormat = false;
  bool failOpen = false;
  bool failReset = false;
  int failWriteAt = -1;  // the n-th Write (from 0) fails

  // Samples of the chunks that finished playing (not those handed back by a reset), and the place
  // in its run of every chunk written, in order.
  std::vector<int16_t> played() const;
  std::vector<uint32_t> writtenRunPlaces() const;
  int queued() const;
  bool open() const { return open_; }

  bool Supports(int32_t rate) override;
  bool Open(int32_t rate, WaveCallback callback, void* instance) override;
  bool Write(DeviceBlock* chunk) override;
  bool Reset() override;
  bool Close() override;
  void Abandon() override { abandoned_ = true; }
  std::string LastError() const override { return error_; }

 private:
  bool Fail(const char* why);
  int FinishOnThread(int count);

  mutable std::mutex mutex_;  // guards queue_, played_, runPlaces_
  std::deque<DeviceBlock*> queue_;
  std::vector<int16_t> played_;
  std::vector<uint32_t> runPlaces_;
  int writeCount_ = 0;
  std::atomic<bool> open_{false};
  std::atomic<bool> vanished_{false};
  std::atomic<bool> abandoned_{false};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
  std::string error_;
  Stall stall_;
  TaskThread thread_;
};

}  // namespace pelutiko
