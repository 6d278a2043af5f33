#pragma once
// Waiting on the Qt event loop in tests of the web engine and the dialog.
#include <functional>

#include <QEventLoop>
#include <QTimer>

namespace pelutiko {

// Runs the event loop until `done` holds; false after a generous time-out.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  deadline.start(timeoutMs);
  poll.start(10);
  if (!done()) loop.exec();
  return done();
}

}  // namespace pelutiko
