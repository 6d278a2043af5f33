#pragma once
// Account requests off the GUI thread: each request runs on the account side's own worker while
// the GUI thread keeps its event loop running, the window showing that it waits. To the account
// client it is still one call that returns the reply, so the movie sees the same calls in the
// same order as before.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "account/http_get.h"
#include "common/serial_worker.h"

namespace pelutiko {

class BackgroundHttpGet : public HttpGet {
 public:
  // `showWaiting(true)` when a wait starts, `(false)` when it ends; `abandon` stops the inner
  // request (CurlHttpGet::Abandon). Both are called on the GUI thread.
  BackgroundHttpGet(HttpGet& inner, std::function<void(bool)> showWaiting, std::function<void()> abandon)
      : inner_(inner), showWaiting_(std::move(showWaiting)), abandon_(std::move(abandon)) {}
  // Waits for requests already started (they stop soon after Abandon).
  ~BackgroundHttpGet() override = default;

  HttpReply Get(const std::string& url) override;
  // From now on a wait gives up after `limit` (negative: no limit, the default): the request is
  // then abandoned, with every later one, and the reply is a failure. For the last request
  // before the program ends.
  void SetWaitLimit(std::chrono::milliseconds limit) { limit_ = limit; }
  // The program is ending: a wait in progress returns a failure at once, the request is stopped,
  // and later requests fail without being sent.
  void Abandon();
  bool abandoned() const { return abandoned_; }

 private:
  HttpGet& inner_;
  std::function<void(bool)> showWaiting_;
  std::function<void()> abandon_;
  bool abandoned_ = false;
  std::chrono::milliseconds limit_{-1};
  // Last: destroyed first, so a request still running ends before what it uses goes.
  SerialWorker worker_;
};

}  // namespace pelutiko
