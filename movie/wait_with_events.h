#pragma once
// Waiting on the GUI thread for work done elsewhere without stopping the window: the thread runs
// its event loop (painting, the movie's messages, the audio notifications) until the work is
// done. The movie view holds back further movie commands until the waiting command has returned,
// as it does for a message box.
#include <chrono>
#include <functional>
#include <future>

namespace pelutiko {

// Runs the event loop until `done` returns true or `limit` has passed (negative: no limit);
// true when `done` did. `done` is asked every few milliseconds.
bool RunEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(-1));

// The future's value, the event loop running meanwhile.
template <typename T>
T AwaitWithEvents(std::future<T> result) {
  RunEventsUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

}  // namespace pelutiko
