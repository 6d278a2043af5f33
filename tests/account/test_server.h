// A loopback TCP server for one behaviour per connection, for HTTP client tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace pelutiko {

// Accepts and serves on one background thread, one connection after another. A `serve` that
// doesn't return holds up both the next client and the destructor.
class TestServer {
 public:
  // `serve` gets each accepted connection's socket and closes nothing itself.
  explicit TestServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The port was left at zero, so the system picked a free one in bind; getsockname reads back
    // which. Tests can then run side by side without agreeing on a port.
    socklen_t size = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    // Started last, when the listener and the port are set, because Run uses the listener at once.
    thread_ = std::thread([this] { Run(); });
  }
  ~TestServer() {
    // The flag must be set before the join, or Run would never end. The listener is closed only
    // after the thread has stopped polling it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Reads the request head, then writes `text`.
  static void Answer(int connection, const std::string& text) {
    ReadHead(connection);
    for (size_t sent = 0; sent < text.size();) {
      // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished client
      // into an error return instead of a signal that would end the test program.
      const ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }
  static void ReadHead(int connection) {
    std::string head;
    char buffer[1024];
    // The blank line that ends the head can be split between two reads, so the search covers all
    // the text so far.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      head.append(buffer, size_t(n));
    }
  }
  // Waits until the client goes away or the server stops.
  void Hold(int connection) {
    char buffer[256];
    while (!stop_) {
      pollfd poll{connection, POLLIN, 0};
      // Anything the client sends is dropped; a result of zero or less from recv means it has
      // gone. The 50 ms limit lets the loop look at `stop_` again.
      if (::poll(&poll, 1, 50) > 0 && ::recv(connection, buffer, sizeof(buffer), 0) <= 0) return;
    }
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd poll{listener_, POLLIN, 0};
      if (::poll(&poll, 1, 50) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      serve_(connection);
      ::close(connection);
    }
  }

  std::function<void(int)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pelutiko
