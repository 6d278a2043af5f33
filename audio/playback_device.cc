/*
 * Plays a run of samples through a WaveOutput. PlaybackPlay splits the caller's array into chunk
 * descriptors that point straight into it and queues them; OnPlaybackDone announces each one as it
 * comes back, and the last one ends the run. Open, reset and close go through Bounded, so a hang
 * abandons the output for good instead of blocking the caller. The state is atomic because the
 * callback changes it too.
 */
#include "audio/playback_device.h"

#include "audio/audio_events.h"
#include "audio/audio_log.h"
#include "audio/bounded_call.h"

namespace pelutiko {

PlaybackDevice::PlaybackDevice(std::shared_ptr<WaveOutput> output, std::chrono::milliseconds waitLimit)
    : output_(std::move(output)),
      waitLimit_(waitLimit),
      chunks_(std::make_unique<std::vector<DeviceBlock>>()) {}

PlaybackDevice::~PlaybackDevice() {
  if (open_) PlaybackClose();
}

bool PlaybackDevice::Bounded(const char* what, std::function<bool(WaveOutput&)> call) {
  if (abandoned_ || !output_) return false;
  // The helper thread owns both this reference and the moved call, so they last until a late call
  // returns.
  std::shared_ptr<WaveOutput> output = output_;
  const std::optional<bool> result =
      CallWithin(waitLimit_, [output, call = std::move(call)] { return call(*output); });
  if (!result) {
    qCWarning(lcAudio) << "playback:" << what << "did not return within" << waitLimit_.count()
                       << "ms; the output is abandoned";
    output_->Abandon();
    abandoned_ = true;
    open_ = false;
    (void)chunks_.release();
    chunks_ = std::make_unique<std::vector<DeviceBlock>>();
    SetState(kFailed);
    return false;
  }
  if (!*result) qCWarning(lcAudio) << "playback:" << what << "failed:" << output_->LastError().c_str();
  return *result;
}

bool PlaybackDevice::PlaybackOpen(int32_t rate) {
  if (open_) return false;
  // Below 10 Hz the chunk size, rate / 10, would be 0, and PlaybackPlay divides by it.
  if (abandoned_ || !output_ || rate < 10 || !output_->Supports(rate)) {
    qCWarning(lcAudio) << "playback: the default output device does not take 16-bit mono at" << rate
                       << "Hz:" << (output_ && !abandoned_ ? output_->LastError().c_str() : "no output");
    SetState(kFailed);
    return false;
  }
  // Opening starts the stream, which a sound server that hangs may never let return.
  if (!Bounded("open",
               [rate, this](WaveOutput& o) { return o.Open(rate, &PlaybackDevice::OnPlaybackDone, this); })) {
    qCWarning(lcAudio) << "playback: cannot open the default output device";
    SetState(kFailed);
    return false;
  }
  open_ = true;
  rate_ = rate;
  SetState(kReady);
  return true;
}

bool PlaybackDevice::PlaybackPlay(const int16_t* data, uint32_t length, QObject* window,
                                  QEvent::Type message) {
  const State s = state();
  if (s != kReady && s != kStopped) return false;
  // An empty run succeeds at once, with no notification and no change of state.
  if (length == 0) return true;
  if (!open_) {
    qCWarning(lcAudio) << "playback: no output device is open";
    SetState(kFailed);
    return false;
  }
  data_ = data;
  window_ = window;
  message_ = message;
  length_ = length;
  // Set before queueing: the last chunk can come back before this method returns, and the Stopped
  // it stores must not be overwritten.
  SetState(kPlaying);
  const uint32_t chunk = static_cast<uint32_t>(rate_) / 10;
  std::vector<DeviceBlock>& chunks = *chunks_;
  // Rounds up: at 16000 Hz a chunk is 1600 samples, so 4000 samples need 3 chunks, the last of
  // 800. The vector gets its full size here because the output keeps pointers to its elements.
  chunks.assign((length + chunk - 1) / chunk, DeviceBlock{});
  for (uint32_t b = 0, i = 0; b < length; b += chunk, ++i) {
    DeviceBlock& c = chunks[i];
    // The device only reads the samples.
    c.data = const_cast<int16_t*>(data + b);
    if (b == 0) {
      c.runPlace = kFirstOfRun;
    }
    if (b + chunk < length) {
      c.byteLength = chunk * 2;
    } else {
      c.byteLength = (length - b) * 2;
      c.runPlace = kLastOfRun;
    }
    // The stream already runs: a chunk only joins the queue.
    if (!output_->Write(&c)) {
      qCWarning(lcAudio) << "playback: cannot queue a chunk:" << output_->LastError().c_str();
      SetState(kFailed);
      return false;
    }
  }
  return true;
}

bool PlaybackDevice::PlaybackStop() {
  if (state() != kPlaying) return false;
  if (!Bounded("stop", [](WaveOutput& o) { return o.Reset(); })) {
    SetState(kFailed);
    return false;
  }
  SetState(kStopped);
  return true;
}

bool PlaybackDevice::PlaybackClose() {
  if (!open_) return false;
  if (state() == kPlaying) {
    SetState(kStopped);
    // A reset that fails but returns still leads to the close; only a time-out, which clears
    // open_, ends here.
    if (!Bounded("reset", [](WaveOutput& o) { return o.Reset(); }) && !open_) return false;
  }
  if (!Bounded("close", [](WaveOutput& o) { return o.Close(); }) && !open_) return false;
  open_ = false;
  return true;
}

void PlaybackDevice::OnPlaybackDone(void* instance, DeviceBlock* chunk) {
  auto* self = static_cast<PlaybackDevice*>(instance);
  // The pointer difference counts samples: the third chunk of a 4000-sample run at 16000 Hz starts
  // at 3200 and holds 1600 bytes, so end is 4000.
  const uint32_t end = static_cast<uint32_t>(chunk->data - self->data_) + chunk->byteLength / 2;
  PostAudioEvent(self->window_, self->message_, end, self->length_);
  if (chunk->runPlace & kLastOfRun) self->state_.store(kStopped, std::memory_order_release);
}

}  // namespace pelutiko
