/*
 * Waits for a condition by polling it from a timer inside a nested event loop, or by sleeping
 * between checks when there is no application.
 */
#include "movie/wait_with_events.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace pelutiko {

bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  // Without an application there is no loop to run: wait on the spot.
  if (QCoreApplication::instance() == nullptr) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (limit.count() >= 0 && clock.elapsed() >= limit.count()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  bool finished = false;
  QTimer poll;
  poll.setInterval(2);
  poll.callOnTimeout([&] {
    // Asked before the clock is read, so work that finishes right at the limit still counts as
    // done.
    finished = done();
    if (finished || (limit.count() >= 0 && clock.elapsed() >= limit.count())) loop.quit();
  });
  poll.start();
  loop.exec();
  // Stays false if something else ends the loop first.
  return finished;
}

}  // namespace pelutiko
