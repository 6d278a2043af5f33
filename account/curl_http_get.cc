#include <mutex>

#include "account/curl_library.h"
#include "account/http_get.h"

namespace pelutiko {
namespace {

struct Sink {
  std::string* body;
  size_t cap;
  bool capped = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  const size_t room = sink->cap - sink->body->size();
  if (bytes > room) {
    sink->body->append(data, room);
    sink->capped = true;
    return 0;  // stops the transfer; what was read is the reply
  }
  sink->body->append(data, bytes);
  return bytes;
}

}  // namespace

HttpReply CurlHttpGet::Get(const std::string& url) {
  HttpReply reply;
  const CurlLibrary* library = LoadCurl();
  if (library == nullptr) return reply;
  const CurlLibrary& c = *library;
  CURL* curl = c.easy_init();
  if (curl == nullptr) return reply;
  CURLM* multi = c.multi_init();
  if (multi == nullptr) {
    c.easy_cleanup(curl);
    return reply;
  }
  Sink sink{&reply.body, options_.maxBodyBytes};
  c.easy_setopt(curl, CURLOPT_URL, url.c_str());
  c.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
  c.easy_setopt(curl, CURLOPT_TIMEOUT, options_.totalTimeoutSeconds);
  // A redirect is never followed: the account servers are settings of the course, and another
  // host's success reply must not sign anybody in. A 3xx reply is a failed download below.
  c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // The multi interface, so that Abandon can wake the wait and end the request at once.
  c.multi_add_handle(multi, curl);
  bool abandoned = false;
  {
    std::lock_guard lock(mutex_);
    abandoned = abandoned_;
    running_ = multi;
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (int running = 1; !abandoned;) {
    if (c.multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = c.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (c.multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    std::lock_guard lock(mutex_);
    abandoned = abandoned_;
  }
  {
    std::lock_guard lock(mutex_);
    running_ = nullptr;
  }
  c.multi_remove_handle(multi, curl);
  c.multi_cleanup(multi);
  long status = 0;
  c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connectMicroseconds = 0;
  c.easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectMicroseconds);
  c.easy_cleanup(curl);
  const bool transferred = result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.capped);
  reply.ok = transferred && status >= 200 && status < 300;
  if (reply.ok) {
    reply.failure = HttpFailure::kNone;
  } else {
    reply.body.clear();
    const bool noConnection = result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY ||
                              result == CURLE_COULDNT_CONNECT ||
                              (result == CURLE_OPERATION_TIMEDOUT && connectMicroseconds == 0);
    reply.failure = noConnection ? HttpFailure::kUnreachable : HttpFailure::kNoAnswer;
  }
  return reply;
}

void CurlHttpGet::Abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  // A request is running only after libcurl was loaded.
  if (running_ != nullptr) LoadCurl()->multi_wakeup(static_cast<CURLM*>(running_));
}

}  // namespace pelutiko
