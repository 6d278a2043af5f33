/*
 * Runs the account service as a child process and speaks raw HTTP to it over loopback. The
 * constructor writes the settings, starts the program and learns its port from the first line the
 * child prints. From then on pid_, port_ and reaped_ carry the state: WaitForExit collects the
 * child once, and the destructor and Kill leave a collected one alone. Get joins ConnectLoopback,
 * SendAll and ReadAnswers into one exchange, and the target builders supply its request paths.
 */
#include "tests/server/service_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "account/login_sign.h"
#include "account/md5.h"
#include "tests/read_all.h"

namespace pelutiko {

namespace fs = std::filesystem;

namespace {

// SignInTarget cuts the first eight characters off with substr(8) before signing, so that number
// and this prefix must change together.
const std::string kMachine = "00000004" + Md5Hex("");

}  // namespace

ServiceProcess::ServiceProcess(const fs::path& folder, const StoreSettings& store,
                               std::vector<std::string> extraArguments, const std::string& extraSettings)
    : folder_(folder) {
  {
    // The inner scope closes the stream, so the settings are complete before the child reads them.
    std::ofstream settings(folder / "accountd.ini");
    settings << "accountServer = 127.0.0.1:0\nsignSalt = " << kTestSalt << "\ndatabase = " << store.location
             << "\n";
    if (!store.passwordFile.empty()) settings << "databasePasswordFile = " << store.passwordFile << "\n";
    settings << extraSettings;
  }
  const char* program = std::getenv("PELUTIKO_ACCOUNTD");
  // Without the variable no child starts; pid_ and port_ stay -1 and the destructor has nothing to
  // end.
  if (program == nullptr) return;
  std::vector<std::string> arguments = {program, "--settings", (folder / "accountd.ini").string()};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  int out[2];
  if (::pipe(out) != 0) return;
  const std::string logPath = (folder / "accountd.log").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    // Append mode keeps the log of an earlier service run in the same folder.
    std::freopen(logPath.c_str(), "a", stderr);
    ::close(out[0]);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end is closed by now, so a child that dies without printing gives end of
  // file here instead of an endless wait.
  FILE* reader = ::fdopen(out[0], "r");
  char line[256] = {};
  const bool got = std::fgets(line, sizeof(line), reader) != nullptr;
  std::fclose(reader);
  const std::string text = got ? line : "";
  const std::string prefix = "pelutiko-accountd listening on 127.0.0.1:";
  if (text.rfind(prefix, 0) == 0) port_ = std::atoi(text.c_str() + prefix.size());
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    if (WaitForExit(std::chrono::seconds(20)) < 0) {
      ::kill(pid_, SIGKILL);
      WaitForExit(std::chrono::seconds(5));
    }
  }
}

int ServiceProcess::WaitForExit(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // This is what makes running() false after a good start, so a service that ended by itself
      // counts as running until someone waits for it.
      port_ = -1;
      // A signal death maps to 128 plus its number: SIGKILL, 9, gives 137. The status is handed
      // out once; later calls return -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

void ServiceProcess::Kill(int signal) {
  // The guard matters: kill with pid -1 would signal every process the user may signal, and a
  // collected pid may belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::string ServiceProcess::Log() const { return ReadAll(folder_ / "accountd.log"); }

long ServiceProcess::Status(const char* field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // For "VmRSS:  5120 kB" atol skips the blanks and stops at the unit, giving 5120.
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

long ServiceProcess::ResidentKiB() const { return Status("VmRSS:"); }
long ServiceProcess::PeakResidentKiB() const { return Status("VmHWM:"); }

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test program.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

std::vector<HttpAnswer> ReadAnswers(int fd, size_t count) {
  std::vector<HttpAnswer> answers;
  std::string buffer;
  char chunk[4096];
  bool open = true;
  while (answers.size() < count) {
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::string head = buffer.substr(0, headEnd);
      size_t length = 0;
      const size_t at = head.find("Content-Length: ");
      if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
      // Four bytes are the blank line after the head. A 40-byte head with length 21 needs 65
      // bytes; what follows stays in the buffer as the next reply.
      if (buffer.size() >= headEnd + 4 + length) {
        HttpAnswer answer;
        if (head.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(head.c_str() + 9);
        answer.body = buffer.substr(headEnd + 4, length);
        answers.push_back(answer);
        buffer.erase(0, headEnd + 4 + length);
        continue;
      }
    }
    if (!open) break;
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      open = false;
      continue;
    }
    buffer.append(chunk, size_t(n));
  }
  return answers;
}

HttpAnswer Get(int port, const std::string& target, const std::string& method) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return {};
  HttpAnswer answer;
  if (SendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    const auto answers = ReadAnswers(fd, 1);
    if (!answers.empty()) answer = answers.front();
  }
  ::close(fd);
  return answer;
}

std::string DigestOf(const std::string& password) { return Md5Hex(password); }

std::string RegisterTarget(const std::string& user, const std::string& password) {
  return "/QorKidsV21/regist.php?account=" + user + "&password=" + Md5Hex(password) +
         "&nickname=n&machineID=" + kMachine;
}

std::string SignInTarget(const std::string& user, const std::string& password) {
  const std::string digest = Md5Hex(password);
  // The signature covers the machine id without its prefix and uses the salt written to the
  // settings file.
  return "/user/adapter_login?serversion=4&ev=2&username=" + user + "&password=" + digest +
         "&machineID=" + kMachine + "&sign=" + LoginSign(kMachine.substr(8), digest, user, kTestSalt);
}

}  // namespace pelutiko
