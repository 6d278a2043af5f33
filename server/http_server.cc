/*
 * Takes each connection through a cycle on one epoll loop: reading a head, busy while the handler
 * has the request, writing the reply, then reading again or closing. Received bytes go from Run
 * through OnReadable and Advance to Dispatch; replies come back through the Completions queue, an
 * eventfd wake-up and DeliverCompletions to Reply and Flush. While Run serves, its thread alone
 * touches the connections; other threads reach only the queue and the stop flag. Close marks a
 * connection and Run erases it after the round, so references held further up the call chain stay
 * valid.
 */
#include "server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "server/log_text.h"

namespace pelutiko {
namespace {

// epoll's user data: 0 is the wake-up descriptor, listeners carry this bit, connections their id.
constexpr uint64_t kListenerBit = uint64_t(1) << 63;
constexpr size_t kReadChunk = 4096;

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

}  // namespace

std::string FormatHttpResponse(const HttpResponse& response, bool keepAlive, bool headRequest) {
  std::string text =
      "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
  text += "Content-Type: text/plain\r\n";
  // Also sent with a HEAD reply, whose body is left out, and as 0 for an empty body: on a kept
  // connection the client finds the end of the reply by it.
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (response.status == 405) text += "Allow: GET\r\n";
  if (response.status == 503) text += "Retry-After: 1\r\n";
  if (!keepAlive) text += "Connection: close\r\n";
  text += "\r\n";
  if (!headRequest) text += response.body;
  return text;
}

struct HttpServer::Connection {
  enum class State { kReading, kBusy, kWriting };
  uint64_t id = 0;
  int fd = -1;
  State state = State::kReading;
  bool closed = false;
  // Bytes received but not yet parsed: part of a head, or pipelined requests behind the one in
  // hand.
  std::string input;
  std::string output;
  size_t written = 0;
  size_t requests = 0;
  bool keepAlive = true;
  bool headRequest = false;
  std::string logPrefix;                    // method and path of the request in hand, escaped
  std::shared_ptr<std::atomic<bool>> gone;  // of the request in hand: set when the connection closes
  // When the wait for the current request began: at accept, or when the previous reply had been
  // sent. The reading deadlines are measured from it, and MakeRoom closes the connection with the
  // earliest one.
  Clock::time_point turnStart;
  // Applies while reading or writing; a busy connection is not timed.
  Clock::time_point deadline;
};

// The queue that carries replies from the handler's threads to Run. Each Respond made by Dispatch
// shares ownership of it, so a reply posted after the server is destroyed still finds a live queue
// and an open eventfd; the last owner closes the descriptor.
struct HttpServer::Completions {
  explicit Completions(int wakeFd) : wake(wakeFd) {}
  ~Completions() { ::close(wake); }

  void Post(uint64_t id, HttpResponse response) {
    {
      std::lock_guard lock(mutex);
      ready.emplace_back(id, std::move(response));
    }
    // Comes after the reply is queued, so the loop cannot wake for it and find the queue still
    // without it.
    Wake();
  }
  void Wake() const {
    const uint64_t one = 1;
    // The result can be ignored: the descriptor does not block, and if the counter is too full to
    // add to, it is already readable and the loop wakes anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof(one));
  }

  const int wake;
  std::mutex mutex;
  std::vector<std::pair<uint64_t, HttpResponse>> ready;
};

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : options_(options), handler_(std::move(handler)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  completions_ = std::make_shared<Completions>(wake_);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
}

// The eventfd is not closed here, because Completions owns it and Respond objects still held
// elsewhere may write to it.
HttpServer::~HttpServer() {
  for (auto& [id, connection] : connections_) ::close(connection->fd);
  for (const int listener : listeners_) ::close(listener);
  ::close(epoll_);
}

Result<int> HttpServer::Listen(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(port));
    size = sizeof(*v4);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(port));
    size = sizeof(*v6);
  } else {
    return Fail("not a numeric address: " + host);
  }
  const int listener = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 128) != 0) {
    // Copied first, since close may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(listener);
    return Fail(reason);
  }
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int bound = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  epoll_event event{};
  event.events = EPOLLIN;
  // The tag holds the listener's index, so it is built before the push_back below: the second
  // listener gets the top bit plus 1. Listeners are not removed while the server lives, which
  // keeps the indexes right.
  event.data.u64 = kListenerBit | listeners_.size();
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener, &event);
  listeners_.push_back(listener);
  return bound;
}

void HttpServer::Stop() {
  // Set before the wake-up, so that a Run woken from epoll_wait sees it at the loop's test. It is
  // not reset, so a later Run returns at once.
  stopping_ = true;
  completions_->Wake();
}

void HttpServer::Run() {
  epoll_event events[64];
  while (!stopping_) {
    // A failed wait, as after a signal, gives -1; no event is handled then and the round goes on
    // to the deadlines.
    const int count = ::epoll_wait(epoll_, events, 64, NextTimeoutMs());
    for (int i = 0; i < count; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == 0) {
        uint64_t value;
        // The counter is emptied before the queue is taken. A reply posted in between raises a new
        // wake-up; in the opposite order its wake-up could be swallowed and the reply left
        // waiting.
        while (::read(wake_, &value, sizeof(value)) > 0) {
        }
        DeliverCompletions();
      } else if (tag & kListenerBit) {
        Accept(listeners_[tag & ~kListenerBit]);
      } else {
        const auto found = connections_.find(tag);
        // An earlier event of this round may have closed the connection, for instance to make room
        // for a new one. Ids are not reused, unlike descriptors, so a late event cannot hit a
        // newer connection.
        if (found == connections_.end() || found->second->closed) continue;
        Connection& connection = *found->second;
        // Hang-ups and errors go to the reader too: recv then reports the end or the error, and
        // the connection is closed there.
        if (connection.state == Connection::State::kReading &&
            (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
          OnReadable(connection);
        } else if (connection.state == Connection::State::kWriting &&
                   (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
          Flush(connection);
        } else if (events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
          // Also a client that hangs up while its request is worked on: the work is dropped.
          Close(connection);
        }
      }
    }
    ExpireDeadlines();
    for (const uint64_t id : closed_) connections_.erase(id);
    closed_.clear();
  }
}

void HttpServer::Accept(int listener) {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Closed connections stay in the map until the round ends, so they are subtracted: 256 entries
    // with one closed are 255 live ones, which leaves room for one more.
    if (connections_.size() - closed_.size() >= options_.maxConnections) MakeRoom();
    // Tested again because MakeRoom finds nobody to close when every connection is busy or
    // writing; then the newcomer is turned away.
    if (connections_.size() - closed_.size() >= options_.maxConnections) {
      ::close(fd);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    auto connection = std::make_unique<Connection>();
    connection->id = nextId_++;
    connection->fd = fd;
    connection->turnStart = Clock::now();
    connection->deadline = connection->turnStart + options_.idleTimeout;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = connection->id;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    connections_.emplace(connection->id, std::move(connection));
  }
}

// The connection that has waited longest for its request gives way to the new one.
void HttpServer::MakeRoom() {
  Connection* oldest = nullptr;
  for (auto& [id, connection] : connections_) {
    // Only connections waiting for a request may be closed, so a request in hand or a reply on its
    // way is not cut off.
    if (connection->closed || connection->state != Connection::State::kReading) continue;
    if (!oldest || connection->turnStart < oldest->turnStart) oldest = connection.get();
  }
  if (oldest) Close(*oldest);
}

void HttpServer::OnReadable(Connection& connection) {
  char buffer[kReadChunk];
  // Advance may dispatch a request or close the connection, so both are tested before each recv.
  // Bytes not yet read then stay in the socket, which holds back a client that sends faster than
  // it is answered.
  while (!connection.closed && connection.state == Connection::State::kReading) {
    const ssize_t n = ::recv(connection.fd, buffer, sizeof(buffer), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Close(connection);
      return;
    }
    // Nothing more for now, or an interrupted call; epoll is level-triggered here and reports the
    // socket again while bytes remain.
    if (n < 0) return;
    // Advance leaves at most maxHeadBytes of an unfinished head, so the buffer stays within that
    // plus one chunk: 8192 + 4096 = 12288 bytes by default.
    connection.input.append(buffer, size_t(n));
    Advance(connection);
  }
}

void HttpServer::Advance(Connection& connection) {
  if (connection.closed || connection.state != Connection::State::kReading) return;
  HttpRequest request;
  const HeadParse parse = ParseRequestHead(connection.input, options_.limits, request);
  switch (parse.state) {
    case HeadParse::State::kIncomplete:
      // Counted from turnStart and not from now, so sending a byte at a time does not push the
      // deadline back: by default a head must be complete 10 seconds after the turn began.
      connection.deadline =
          connection.turnStart + (connection.input.empty() ? options_.idleTimeout : options_.requestTimeout);
      return;
    case HeadParse::State::kRefused:
      // After a refused head the start of the next request is not known, so the connection ends
      // with this reply. Both flags may still hold the previous request's values.
      connection.keepAlive = false;
      connection.headRequest = false;
      connection.logPrefix = "- -";
      LogLine("- - " + std::to_string(parse.status) + " " + parse.reason);
      Reply(connection, HttpResponse{parse.status, {}});
      return;
    case HeadParse::State::kComplete:
      // Removed before the dispatch, so that the buffer begins with the next pipelined request.
      // The request owns copies of its strings and does not depend on these bytes.
      connection.input.erase(0, parse.consumed);
      Dispatch(connection, std::move(request));
      return;
  }
}

void HttpServer::Dispatch(Connection& connection, HttpRequest request) {
  ++connection.requests;
  connection.state = Connection::State::kBusy;
  // The count includes this request: with a maximum of 100, the 100th reply carries "Connection:
  // close".
  connection.keepAlive = request.keepAlive && connection.requests < options_.maxRequestsPerConnection;
  connection.headRequest = request.method == "HEAD";
  connection.logPrefix = EscapeForLog(request.method) + " " + EscapeForLog(request.Path());
  // While the request is in hand, only a hang-up is watched for (pipelined requests wait).
  Watch(connection, EPOLLRDHUP);
  const uint64_t id = connection.id;
  connection.gone = std::make_shared<std::atomic<bool>>(false);
  // The callback holds the queue and the id, not the connection, which may be gone when the reply
  // comes. A handler may also reply before it returns, since Post only queues the reply.
  handler_(request, Respond([completions = completions_,
                             id](HttpResponse response) { completions->Post(id, std::move(response)); },
                            connection.gone));
}

void HttpServer::DeliverCompletions() {
  std::vector<std::pair<uint64_t, HttpResponse>> ready;
  {
    std::lock_guard lock(completions_->mutex);
    // The lock must not be held during the loop below: Reply can go on to dispatch a pipelined
    // request, and a handler that replies at once would lock the same mutex again.
    ready.swap(completions_->ready);
  }
  for (auto& [id, response] : ready) {
    const auto found = connections_.find(id);
    if (found == connections_.end() || found->second->closed) continue;
    Connection& connection = *found->second;
    if (connection.state != Connection::State::kBusy) continue;
    LogLine(connection.logPrefix + " " + std::to_string(response.status));
    Reply(connection, response);
  }
}

void HttpServer::Reply(Connection& connection, const HttpResponse& response) {
  connection.output = FormatHttpResponse(response, connection.keepAlive, connection.headRequest);
  connection.written = 0;
  connection.state = Connection::State::kWriting;
  connection.deadline = Clock::now() + options_.writeTimeout;
  Flush(connection);
}

void HttpServer::Flush(Connection& connection) {
  while (connection.written < connection.output.size()) {
    // MSG_NOSIGNAL turns the SIGPIPE for a vanished client, which by default ends the process,
    // into an error that closes this connection.
    const ssize_t n = ::send(connection.fd, connection.output.data() + connection.written,
                             connection.output.size() - connection.written, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket's buffer is full. Run calls Flush again when there is room, and `written` keeps
      // the place. The deadline is not moved, so writeTimeout covers the reply as a whole.
      Watch(connection, EPOLLOUT);
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close(connection);
      return;
    }
    connection.written += size_t(n);
  }
  if (!connection.keepAlive) {
    ::shutdown(connection.fd, SHUT_WR);
    Close(connection);
    return;
  }
  connection.output.clear();
  connection.state = Connection::State::kReading;
  connection.turnStart = Clock::now();
  Watch(connection, EPOLLIN);
  // Pipelined bytes already in the buffer raise no new event, so they are parsed now; the state
  // must be kReading first, or Advance returns at once. The nesting stays shallow, because a
  // dispatched request's reply comes through the queue and a refused one closes the connection.
  Advance(connection);
}

void HttpServer::Watch(Connection& connection, unsigned events) {
  epoll_event event{};
  // The new set replaces the old one. EPOLLHUP and EPOLLERR are reported whatever is asked for.
  event.events = events;
  event.data.u64 = connection.id;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
}

void HttpServer::Close(Connection& connection) {
  // A second call must not add the id to closed_ again, or the count of live connections in Accept
  // would come out too low.
  if (connection.closed) return;
  connection.closed = true;
  if (connection.gone) *connection.gone = true;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.fd, nullptr);
  ::close(connection.fd);
  connection.fd = -1;
  connection.input = {};
  connection.output = {};
  closed_.push_back(connection.id);
}

// Close and Reply leave the map's entries in place, so both may be called while the loop walks
// over it.
void HttpServer::ExpireDeadlines() {
  const auto now = Clock::now();
  for (auto& [id, connection] : connections_) {
    if (connection->closed || connection->state == Connection::State::kBusy || now < connection->deadline) {
      continue;
    }
    // A client that has begun a head gets a 408, and its writing then has a new deadline. One that
    // has sent nothing, or does not take its reply, is closed without a word.
    if (connection->state == Connection::State::kReading && !connection->input.empty()) {
      connection->keepAlive = false;
      connection->headRequest = false;
      LogLine("- - 408 request not complete in time");
      Reply(*connection, HttpResponse{408, {}});
    } else {
      Close(*connection);
    }
  }
}

int HttpServer::NextTimeoutMs() const {
  auto next = Clock::now() + std::chrono::seconds(1);
  for (const auto& [id, connection] : connections_) {
    if (!connection->closed && connection->state != Connection::State::kBusy) {
      next = std::min(next, connection->deadline);
    }
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  // The cast drops fractions, so one millisecond is added to avoid waking just before the
  // deadline: 2.7 ms gives 2, then 3. A deadline already past gives 0, not a negative wait, which
  // epoll would take as endless.
  return int(std::clamp<long long>(wait + 1, 0, 1000));
}

}  // namespace pelutiko
