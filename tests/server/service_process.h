// pelutiko-accountd as a child process on a free loopback port, and a small raw HTTP client for
// talking to it the way hostile and ordinary clients would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/store_location.h"

namespace pelutiko {

inline constexpr char kTestSalt[] = "ABCDEFGHIJKLMNOPQ";

class ServiceProcess {
 public:
  // Writes a settings file into `folder` (address 127.0.0.1:0, the salt, the store and
  // `extraSettings` lines) and starts the service (PELUTIKO_ACCOUNTD) with `extraArguments`; its
  // log goes to folder/accountd.log.
  ServiceProcess(const std::filesystem::path& folder, const StoreSettings& store,
                 std::vector<std::string> extraArguments = {}, const std::string& extraSettings = {});
  ~ServiceProcess();  // SIGTERM, then waits

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The exit status when the service ended, or -1 while it runs (waits up to `wait`).
  int WaitForExit(std::chrono::milliseconds wait);
  void Kill(int signal);
  std::string Log() const;
  // Resident and peak resident memory in KiB, from /proc.
  long ResidentKiB() const;
  long PeakResidentKiB() const;

 private:
  long Status(const char* field) const;

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = -1;
  bool reaped_ = false;
};

struct HttpAnswer {
  int status = 0;  // 0: no complete reply (closed, reset or timed out)
  std::string body;
};

// A connection to 127.0.0.1 with 30 s send and receive time-outs; -1 on failure.
int ConnectLoopback(int port);
bool SendAll(int fd, const std::string& bytes);
// Reads replies until `count` have come, the peer closes, or a time-out.
std::vector<HttpAnswer> ReadAnswers(int fd, size_t count);
// One GET on a fresh connection.
HttpAnswer Get(int port, const std::string& target, const std::string& method = "GET");

std::string DigestOf(const std::string& password);
std::string RegisterTarget(const std::string& user, const std::string& password);
std::string SignInTarget(const std::string& user, const std::string& password);

}  // namespace pelutiko
