// The engine worker's queue: tasks in order on one thread, results and failures handed back, and
// nothing queued lost when the worker goes.
#include "common/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelutiko {
namespace {

TEST(SerialWorker, RunsTasksInOrderOnOneOtherThread) {
  SerialWorker worker;
  std::vector<int> order;  // touched only by the worker until the last future is ready
  std::vector<std::future<std::thread::id>> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(worker.Run([&order, i] {
      // An early task that takes longer must still finish before the later ones start.
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      order.push_back(i);
      return std::this_thread::get_id();
    }));
  }
  const std::thread::id first = ids.front().get();
  EXPECT_NE(first, std::this_thread::get_id());
  for (auto& id : ids) {
    if (id.valid()) EXPECT_EQ(id.get(), first);
  }
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(worker.OnWorkerThread());
  EXPECT_TRUE(worker.Run([&worker] { return worker.OnWorkerThread(); }).get());
}

TEST(SerialWorker, AFailingTaskReachesItsCallerAndTheNextTaskStillRuns) {
  SerialWorker worker;
  auto failing = worker.Run([]() -> int { throw std::runtime_error("unit file refused"); });
  auto next = worker.Run([] { return 7; });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(next.get(), 7);
}

TEST(SerialWorker, GoingAwayRunsWhatIsQueuedFirst) {
  std::atomic<int> ran{0};
  {
    SerialWorker worker;
    for (int i = 0; i < 5; ++i) {
      // The futures are dropped at once: nobody waits, yet every task runs.
      worker.Run([&ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace pelutiko
