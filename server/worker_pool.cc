/*
 * Hands submitted jobs to waiting threads, with one mutex guarding the lanes, the turn and the
 * stop flag. TrySubmit adds a job at the back of its lane and wakes one thread; Work takes it from
 * the front under the lock and runs it with the lock released. The destructor empties the lanes,
 * wakes the threads and joins them.
 */
#include "server/worker_pool.h"

#include <algorithm>

namespace pelutiko {

WorkerPool::WorkerPool(size_t workers, size_t queueLimit, size_t lanes)
    : queueLimit_(queueLimit), lanes_(std::max<size_t>(lanes, 1)) {
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& lane : lanes_) lane.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool WorkerPool::TrySubmit(std::function<void()> job, Wanted wanted, size_t lane) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || lane >= lanes_.size()) return false;
    std::deque<Job>& queue = lanes_[lane];
    if (queue.size() >= queueLimit_) {
      // Jobs of requesters that have gone take no room.
      queue.erase(std::remove_if(queue.begin(), queue.end(), [](const Job& j) { return j.Dropped(); }),
                  queue.end());
      if (queue.size() >= queueLimit_) return false;
    }
    queue.push_back(Job{std::move(job), std::move(wanted)});
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::Work() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // The lanes take turns: the next job comes from the first lane at or after nextLane_ that
      // has one still wanted.
      const auto take = [this, &job] {
        for (size_t turn = 0; turn < lanes_.size(); ++turn) {
          const size_t lane = (nextLane_ + turn) % lanes_.size();
          std::deque<Job>& queue = lanes_[lane];
          while (!queue.empty() && queue.front().Dropped()) queue.pop_front();
          if (queue.empty()) continue;
          job = std::move(queue.front());
          queue.pop_front();
          // With three lanes and nextLane_ at 1, the lanes are tried as 1, 2, 0; a job found in
          // lane 2 sets nextLane_ to 0.
          nextLane_ = (lane + 1) % lanes_.size();
          return true;
        }
        return false;
      };
      // stopping_ is tested first, so no job is taken once shutdown has begun.
      wake_.wait(lock, [&] { return stopping_ || take(); });
      if (stopping_) return;
    }
    job.run();
  }
}

}  // namespace pelutiko
