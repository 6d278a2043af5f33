/*
 * Asks a sound server over libpulse whether it answers, and unmutes its default source at full
 * volume. Each public call opens its own connection, runs the main loop on the calling thread
 * until the replies arrive, and closes it on return. Reply callbacks run only inside that loop and
 * write into locals of the waiting method.
 */
#include "audio/pulse_server.h"

#include <pulse/pulseaudio.h>

#include <functional>

#include "audio/audio_log.h"

namespace pelutiko {

namespace {

// One connection on a private main loop, driven here until each step is answered or the time is
// up.
class PulseConnection {
 public:
  // The deadline is fixed once, so connecting and all later waits share it: if connecting takes
  // 1500 of 2000 ms, 500 ms remain for everything else. An early return leaves connected_ false,
  // and the destructor frees whatever was made.
  PulseConnection(const std::string& server, std::chrono::milliseconds limit)
      : deadline_(std::chrono::steady_clock::now() + limit) {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "pelutiko");
    if (!context_) return;
    // NOAUTOSPAWN keeps the check from starting a server where none runs.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      return;
    }
    // A failed or terminated context also ends the wait, so the state is compared with READY once
    // more afterwards.
    connected_ = RunUntil([this] {
                   const pa_context_state_t s = pa_context_get_state(context_);
                   return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                 }) &&
                 pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  ~PulseConnection() {
    // The context goes first because it uses the loop's API.
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  bool connected() const { return connected_; }
  pa_context* context() { return context_; }

  // Runs the loop until `done` holds; false at the deadline.
  bool RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The time left bounds the poll, so a silent server cannot hold it past the deadline.
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  // Waits for an operation; false when it did not finish in time or could not start.
  bool Wait(pa_operation* op) {
    if (!op) return false;
    const bool done = RunUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Cancelling keeps a late reply from calling back with a pointer to a local that is gone.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool connected_ = false;
};

struct SourceFacts {
  std::string name;
  uint8_t channels = 0;
  bool found = false;
};

void OnSuccess(pa_context*, int success, void* user) { *static_cast<int*>(user) = success; }

}  // namespace

bool PulseSoundServer::Answers() {
  PulseConnection connection(server_, limit_);
  if (!connection.connected()) qCInfo(lcAudio) << "sound server: none answers";
  return connection.connected();
}

bool PulseSoundServer::SetDefaultSourceFull() {
  PulseConnection c(server_, limit_);
  if (!c.connected()) return false;
  SourceFacts facts;
  const bool gotServer = c.Wait(pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* user) {
        // The info is valid only during the callback, so the name is copied.
        if (info && info->default_source_name)
          static_cast<SourceFacts*>(user)->name = info->default_source_name;
      },
      &facts));
  if (!gotServer || facts.name.empty()) {
    qCInfo(lcAudio) << "sound server: no default source";
    return false;
  }
  const bool gotSource = c.Wait(pa_context_get_source_info_by_name(
      c.context(), facts.name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        // The reply comes as a list: an entry with eol 0, then an end marker without info, or a
        // negative eol on error.
        if (eol == 0 && info) {
          auto* f = static_cast<SourceFacts*>(user);
          f->channels = info->channel_map.channels;
          f->found = true;
        }
      },
      &facts));
  if (!gotSource || !facts.found) {
    qCInfo(lcAudio) << "sound server: the default source" << facts.name.c_str() << "cannot be read";
    return false;
  }
  int unmuted = 0;
  const bool muteDone =
      c.Wait(pa_context_set_source_mute_by_name(c.context(), facts.name.c_str(), 0, &OnSuccess, &unmuted));
  pa_cvolume volume;
  // The volume needs one value per channel of the source, hence the query above.
  pa_cvolume_set(&volume, facts.channels, PA_VOLUME_NORM);
  int raised = 0;
  const bool volumeDone = c.Wait(
      pa_context_set_source_volume_by_name(c.context(), facts.name.c_str(), &volume, &OnSuccess, &raised));
  // A finished wait shows only that the server replied; the flags set by OnSuccess tell whether it
  // accepted each change.
  const bool ok = muteDone && unmuted && volumeDone && raised;
  qCInfo(lcAudio) << "sound server: default source" << facts.name.c_str()
                  << (ok ? "unmuted at 100 %" : "not set");
  return ok;
}

}  // namespace pelutiko
