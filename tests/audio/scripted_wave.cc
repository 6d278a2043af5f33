/*
 * Simulates a recording and a playback device whose callbacks arrive on a worker thread. Blocks
 * wait in a queue until the test delivers, finishes or resets; the device's TaskThread then pops
 * them and calls the callback given to Open. Those calls go through TaskThread::Run, so the
 * callbacks have returned by the time the test continues. The queue mutex is released before each
 * callback, which lets a callback queue another block. Input needs Open before AddBuffer and Start
 * before delivery.
 */
#include "tests/audio/scripted_wave.h"

#include <algorithm>
#include <cstring>

namespace pelutiko {

TaskThread::TaskThread() : thread_([this] { Loop(); }) {}

// Tasks already posted still run before the join returns, because Loop leaves only once its queue
// is empty.
TaskThread::~TaskThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TaskThread::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

// Must not be called from a task on this same thread: the new task would wait behind the caller,
// which waits for it.
void TaskThread::Run(std::function<void()> task) {
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool done = false;
  Post([&] {
    task();
    // Notifying under the lock keeps Run from returning, and destroying these locals, before
    // notify_all is done with them.
    std::lock_guard lock(doneMutex);
    done = true;
    doneWake.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneWake.wait(lock, [&] { return done; });
}

void TaskThread::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so a task may itself call Post.
    task();
  }
}

void Stall::Begin() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

void Stall::Release() {
  {
    std::lock_guard lock(mutex_);
    stalled_ = false;
  }
  released_.notify_all();
}

void Stall::WaitWhileStalled() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !stalled_; });
}

// ---- input

ScriptedInput::~ScriptedInput() { stall_.Release(); }

bool ScriptedInput::Fail(const char* why) {
  error_ = why;
  return false;
}

void ScriptedInput::Feed(std::span<const int16_t> samples) {
  std::lock_guard lock(mutex_);
  heard_.insert(heard_.end(), samples.begin(), samples.end());
}

int ScriptedInput::queued() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

// The caller holds mutex_. The count is cut to the room left: a 320-byte block with 100 bytes
// filled has 50 samples and takes at most 110 more.
void ScriptedInput::FillFromScript(DeviceBlock* buffer, uint32_t samples) {
  uint32_t filled = buffer->bytesFilled / 2;
  samples = std::min(samples, buffer->byteLength / 2 - filled);
  // The position advances through silence too. With 100 samples fed and 160 consumed, a later Feed
  // of 100 is heard from its 61st sample.
  for (uint32_t i = 0; i < samples; ++i, ++position_) {
    buffer->data[filled + i] = position_ < heard_.size() ? heard_[position_] : 0;
  }
  buffer->bytesFilled += samples * 2;
}

void ScriptedInput::HandBack(DeviceBlock* buffer) {
  if (abandoned_) return;
  callback_(instance_, buffer);
}

int ScriptedInput::Deliver(int count) {
  int delivered = 0;
  thread_.Run([&] {
    for (; delivered < count; ++delivered) {
      DeviceBlock* buffer;
      {
        std::lock_guard lock(mutex_);
        // Checked again for each buffer, since a callback may change the state or queue the next
        // buffer.
        if (!started_ || vanished_ || abandoned_ || queue_.empty()) return;
        buffer = queue_.front();
        queue_.pop_front();
        FillFromScript(buffer, buffer->byteLength / 2);
      }
      HandBack(buffer);
    }
  });
  return delivered;
}

void ScriptedInput::DeliverPartial(uint32_t samples) {
  thread_.Run([&] {
    std::lock_guard lock(mutex_);
    if (!started_ || vanished_ || queue_.empty()) return;
    FillFromScript(queue_.front(), samples);
  });
}

bool ScriptedInput::Supports(int32_t) {
  if (vanished_) return Fail("no input device");
  return refuseFormat ? Fail("format refused") : true;
}

bool ScriptedInput::Open(int32_t rate, WaveCallback callback, void* instance) {
  if (vanished_ || failOpen) return Fail("open refused");
  rate_ = rate;
  callback_ = callback;
  instance_ = instance;
  open_ = true;
  return true;
}

bool ScriptedInput::AddBuffer(DeviceBlock* buffer) {
  std::lock_guard lock(mutex_);
  // Refused calls count as well, so failAddBufferAt = 2 refuses the third call alone; -1 never
  // matches.
  if (addCount_++ == failAddBufferAt) return Fail("buffer refused");
  if (!open_ || abandoned_) return Fail("not open");
  queue_.push_back(buffer);
  return true;
}

bool ScriptedInput::Start() {
  if (vanished_ || failStart || !open_) return Fail("start refused");
  started_ = true;
  return true;
}

bool ScriptedInput::Stop() {
  stall_.WaitWhileStalled();
  // Checked after the stall, so a call that was blocked when the device was abandoned hands
  // nothing back.
  if (abandoned_) return false;
  if (vanished_) return Fail("device gone");
  if (failStop) return Fail("stop refused");
  started_ = false;
  thread_.Run([this] {
    DeviceBlock* buffer = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Just the partly filled front buffer comes back here; empty ones stay queued until Reset.
      if (queue_.empty() || queue_.front()->bytesFilled == 0) return;
      buffer = queue_.front();
      queue_.pop_front();
    }
    HandBack(buffer);
  });
  return true;
}

// Returns every queued buffer, filled or not, even from a vanished device, and reports the failure
// afterwards.
bool ScriptedInput::Reset() {
  stall_.WaitWhileStalled();
  if (abandoned_) return false;
  started_ = false;
  thread_.Run([this] {
    for (;;) {
      DeviceBlock* buffer;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        buffer = queue_.front();
        queue_.pop_front();
      }
      HandBack(buffer);
    }
  });
  return vanished_ ? Fail("device gone") : true;
}

// Drops queued buffers without a callback, so a caller that wants them back calls Reset first.
bool ScriptedInput::Close() {
  stall_.WaitWhileStalled();
  if (abandoned_) return false;
  std::lock_guard lock(mutex_);
  queue_.clear();
  open_ = false;
  started_ = false;
  return true;
}

// ---- output

ScriptedOutput::~ScriptedOutput() { stall_.Release(); }

bool ScriptedOutput::Fail(const char* why) {
  error_ = why;
  return false;
}

std::vector<int16_t> ScriptedOutput::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

std::vector<uint32_t> ScriptedOutput::writtenRunPlaces() const {
  std::lock_guard lock(mutex_);
  return runPlaces_;
}

int ScriptedOutput::queued() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

bool ScriptedOutput::Supports(int32_t) {
  if (vanished_) return Fail("no output device");
  return refuseFormat ? Fail("format refused") : true;
}

bool ScriptedOutput::Open(int32_t, WaveCallback callback, void* instance) {
  stall_.WaitWhileStalled();
  if (vanished_ || failOpen) return Fail("open refused");
  callback_ = callback;
  instance_ = instance;
  open_ = true;
  return true;
}

bool ScriptedOutput::Write(DeviceBlock* chunk) {
  {
    std::lock_guard lock(mutex_);
    if (writeCount_++ == failWriteAt) return Fail("chunk refused");
    if (!open_ || vanished_ || abandoned_) return Fail("device gone");
    queue_.push_back(chunk);
    runPlaces_.push_back(chunk->runPlace);
  }
  // Posted rather than run, because Write may be called from a callback on this very thread, where
  // waiting would deadlock.
  if (autoFinish) thread_.Post([this] { FinishOnThread(1); });
  return true;
}

// Runs on the backend thread, either posted by Write or through Finish. It stops early when the
// queue runs dry.
int ScriptedOutput::FinishOnThread(int count) {
  int finished = 0;
  for (; finished < count; ++finished) {
    DeviceBlock* chunk;
    {
      std::lock_guard lock(mutex_);
      if (abandoned_ || vanished_ || queue_.empty()) break;
      chunk = queue_.front();
      queue_.pop_front();
      // Copied before the callback, which may refill the chunk. The full byteLength counts as
      // played.
      played_.insert(played_.end(), chunk->data, chunk->data + chunk->byteLength / 2);
    }
    callback_(instance_, chunk);
  }
  return finished;
}

int ScriptedOutput::Finish(int count) {
  int finished = 0;
  thread_.Run([&] { finished = FinishOnThread(count); });
  return finished;
}

// Chunks go back through the callback without entering played_. A refused reset leaves them
// queued.
bool ScriptedOutput::Reset() {
  stall_.WaitWhileStalled();
  if (abandoned_) return false;
  if (failReset || vanished_) return Fail("reset refused");
  thread_.Run([this] {
    for (;;) {
      DeviceBlock* chunk;
      {
        std::lock_guard lock(mutex_);
        if (abandoned_ || queue_.empty()) return;
        chunk = queue_.front();
        queue_.pop_front();
      }
      callback_(instance_, chunk);
    }
  });
  return true;
}

bool ScriptedOutput::Close() {
  stall_.WaitWhileStalled();
  if (abandoned_) return false;
  std::lock_guard lock(mutex_);
  queue_.clear();
  open_ = false;
  return true;
}

}  // namespace pelutiko
