/*
 * Runs a call on a detached thread and waits for its result under a time limit.
 */
#include "audio/bounded_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace pelutiko {

namespace {
struct CallState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool result = false;
};
}  // namespace

std::optional<bool> CallWithin(std::chrono::milliseconds limit, std::function<bool()> call) {
  // Shared ownership, so a helper that finishes after the limit still has valid state to write.
  auto state = std::make_shared<CallState>();
  std::thread([state, call = std::move(call)] {
    const bool result = call();
    std::lock_guard lock(state->mutex);
    state->result = result;
    state->done = true;
    state->finished.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  // The predicate covers a call that finished before the wait began, and spurious wake-ups.
  if (!state->finished.wait_for(lock, limit, [&] { return state->done; })) return std::nullopt;
  return state->result;
}

}  // namespace pelutiko
