// A fixed number of threads for the slow work (password hashes and the database), with bounded
// queues in front: when a queue is full the caller is told at once instead of piling up requests,
// each of which would hold tens of megabytes while it hashes. Several queues ("lanes") share the
// threads in turn, so that a flood of one kind of work leaves the others their share; a job whose
// requester has gone is dropped without running.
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
  WorkerPool(size_t workers, size_t queueLimit, size_t lanes = 1);
  // Lets running jobs finish; jobs still waiting are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Whether a job is still wanted; asked from any thread, must be quick.
  using Wanted = std::function<bool()>;

  // Queues `job` in `lane`. False, and the job is not kept, when `queueLimit` jobs that are still
  // wanted already wait in that lane. A job that is no longer wanted when its turn comes is dropped.
  bool TrySubmit(std::function<void()> job, Wanted wanted = {}, size_t lane = 0);

 private:
  struct Job {
    std::function<void()> run;
    Wanted wanted;
    bool Dropped() const { return wanted && !wanted(); }
  };

  void Work();

  const size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::deque<Job>> lanes_;
  size_t nextLane_ = 0;  // the lane whose turn it is
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pelutiko
