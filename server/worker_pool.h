// A fixed number of threads for the slow work (password hashes and the database), with a bounded
// queue in front: when it is full the caller is told at once instead of piling up requests, each
// of which would hold tens of megabytes while it hashes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelutiko {

class WorkerPool {
 public:
  WorkerPool(size_t workers, size_t queueLimit);
  // Lets running jobs finish; jobs still waiting are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and the job is not kept, when `queueLimit` jobs are already waiting for a thread.
  bool TrySubmit(std::function<void()> job);

 private:
  void Work();

  const size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pelutiko
