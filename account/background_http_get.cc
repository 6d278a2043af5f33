/*
 * Runs the blocking inner request on the worker while the calling thread polls the future between
 * its own events, so Abandon can be called from one of those events.
 */
#include "account/background_http_get.h"

#include "movie/wait_with_events.h"

namespace pelutiko {

void BackgroundHttpGet::Abandon() {
  if (abandoned_) return;
  // Set before the callback, so a nested call returns at once.
  abandoned_ = true;
  if (abandon_) abandon_();
}

HttpReply BackgroundHttpGet::Get(const std::string& url) {
  if (abandoned_) return HttpReply{};
  std::future<HttpReply> reply = worker_.Run([this, url] { return inner_.Get(url); });
  if (showWaiting_) showWaiting_(true);
  const bool answered = RunEventsUntil(
      [&] { return abandoned_ || reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      limit_);
  if (showWaiting_) showWaiting_(false);
  if (answered && !abandoned_) return reply.get();
  Abandon();
  return HttpReply{};
}

}  // namespace pelutiko
