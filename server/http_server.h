// The service's HTTP/1.1 front: one thread waits on every socket with epoll, so a client that sends
// its request a byte at a time costs a few kilobytes and a descriptor, never a thread. Each
// connection has one request in hand at a time: pipelined requests wait in its buffer and are
// answered in order. Heads are bounded (size, header count), reads and writes have deadlines, and
// the number of connections is capped; at the cap the connection that has waited longest for a
// request is closed to make room, so idle or slow clients cannot lock the others out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "server/http_request.h"

namespace pelutiko {

struct HttpResponse {
  int status = 200;
  std::string body;  // sent as text/plain
};

// Status line and headers for `response`; no body after a HEAD request.
std::string FormatHttpResponse(const HttpResponse& response, bool keepAlive, bool headRequest);

struct HttpServerOptions {
  HttpLimits limits;
  std::chrono::milliseconds idleTimeout{5000};      // for the first byte of the next request
  std::chrono::milliseconds requestTimeout{10000};  // from a connection's turn to its complete head
  std::chrono::milliseconds writeTimeout{10000};    // for a reply to leave
  size_t maxRequestsPerConnection = 100;
  size_t maxConnections = 256;
};

class HttpServer {
 public:
  // Hands over a request's reply; callable once, from any thread. Wanted() says whether the
  // client is still connected to take it: once it has hung up (or its connection was closed for
  // any reason) the work for its reply can be skipped.
  class Respond {
   public:
    Respond(std::function<void(HttpResponse)> send, std::shared_ptr<const std::atomic<bool>> gone)
        : send_(std::move(send)), gone_(std::move(gone)) {}
    void operator()(HttpResponse response) const { send_(std::move(response)); }
    bool Wanted() const { return !gone_ || !*gone_; }

   private:
    std::function<void(HttpResponse)> send_;
    std::shared_ptr<const std::atomic<bool>> gone_;
  };
  // Called on the server's thread for each complete head; must not block.
  using Handler = std::function<void(const HttpRequest&, Respond)>;

  HttpServer(HttpServerOptions options, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds a listening socket; the port it got (port 0 picks a free one).
  Result<int> Listen(const std::string& host, int port);
  // Serves until Stop().
  void Run();
  // From any thread, also before Run().
  void Stop();

 private:
  struct Connection;
  struct Completions;
  using Clock = std::chrono::steady_clock;

  void Accept(int listener);
  void MakeRoom();
  void OnReadable(Connection& connection);
  void Advance(Connection& connection);
  void Dispatch(Connection& connection, HttpRequest request);
  void Reply(Connection& connection, const HttpResponse& response);
  void Flush(Connection& connection);
  void Watch(Connection& connection, unsigned events);
  void Close(Connection& connection);
  void DeliverCompletions();
  void ExpireDeadlines();
  int NextTimeoutMs() const;

  HttpServerOptions options_;
  Handler handler_;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd: replies from workers, and Stop()
  std::vector<int> listeners_;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<uint64_t> closed_;  // removed at the end of each round, when nothing refers to them
  uint64_t nextId_ = 1;
  std::shared_ptr<Completions> completions_;
  std::atomic<bool> stopping_{false};
};

}  // namespace pelutiko
