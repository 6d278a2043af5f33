#pragma once
// One long-lived thread that runs the tasks handed to it one after the other, in the order they
// came. The program has one speech engine (the main dialog's): every use of it (loading a unit,
// scoring an answer, looking up a phrase, unloading) goes through the program's one engine worker,
// so no two ever overlap and none of them runs on the GUI thread. One thread for the program's life also keeps the C
// library from giving every short-lived helper thread a heap arena of its own.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace pelutiko {

class SerialWorker {
 public:
  SerialWorker();
  // Runs what is queued to the end, then joins the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `task`; the future holds its result (or its exception).
  template <typename F>
  auto Run(F task) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
    std::future<R> result = packaged->get_future();
    Enqueue([packaged] { (*packaged)(); });
    return result;
  }

  // Whether the caller is this worker's own thread.
  bool OnWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Enqueue(std::function<void()> task);
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's engine worker, started on first use.
SerialWorker& EngineWorker();

}  // namespace pelutiko
