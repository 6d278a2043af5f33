/*
 * Launches a pulseaudio child process from a script written to a temporary folder, then points
 * shell commands and this process's own clients at its socket. The constructor forks and polls
 * until the server answers, so running() should be checked before anything else is used. Run waits
 * for its command, while Spawn returns a pid that Finish must reap.
 */
#include "tests/audio/pulse_daemon.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace pelutiko {

namespace {
// Nothing is escaped, so the text must not contain a single quote.
std::string Quote(const std::string& text) { return "'" + text + "'"; }
}  // namespace

PulseDaemon::PulseDaemon() {
  socket_ = (dir_ / "native").string();
  const std::string script = (dir_ / "daemon.pa").string();
  {
    // The end of this block closes the stream, so the whole script is written before the child
    // reads it.
    std::ofstream out(script);
    out << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=speakers rate=16000 channels=1\n"
        << "load-module module-null-sink sink_name=room rate=16000 channels=1\n"
        << "set-default-sink speakers\n"
        << "set-default-source room.monitor\n";
  }
  const std::string runtime = (dir_ / "runtime").string();
  const std::string state = (dir_ / "state").string();
  pid_ = fork();
  if (pid_ == 0) {
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("PULSE_STATE_PATH", state.c_str(), 1);
    setenv("HOME", dir_.path().c_str(), 1);
    unsetenv("PULSE_SERVER");
    const std::string log = (dir_ / "daemon.log").string();
    if (FILE* f = std::freopen(log.c_str(), "w", stderr)) (void)f;
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
           "--disallow-module-loading=no", "-F", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  if (pid_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child is already reaped, so the destructor must not signal a pid that may since belong
      // to another process.
      pid_ = -1;
      return;
    }
    // The socket file can exist before the server answers, hence the second check. On timeout pid_
    // stays set and the destructor still ends the daemon.
    if (access(socket_.c_str(), F_OK) == 0 && Run("pactl info >/dev/null 2>&1") == 0) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseDaemon::~PulseDaemon() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PulseDaemon::Log() const {
  std::ifstream in(dir_ / "daemon.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void PulseDaemon::UseInThisProcess() const {
  setenv("PULSE_SERVER", server().c_str(), 1);
  // The pulse plugin loads only when a server runs; tell ALSA where to look.
  setenv("PULSE_RUNTIME_PATH", (dir_ / "runtime").c_str(), 1);
}

int PulseDaemon::Run(const std::string& command, std::string* output) const {
  const std::string full = "export PULSE_SERVER=" + Quote(server()) + "; " + command;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  // Reads to the end even without an output string, so the command cannot block on a full pipe.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output) output->append(buffer, n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t PulseDaemon::Spawn(const std::string& command) const {
  // With exec a simple command replaces the shell, so signals sent to the returned pid reach the
  // command itself.
  const std::string full = "export PULSE_SERVER=" + Quote(server()) + "; exec " + command;
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

int PulseDaemon::Finish(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  // An exit code of 3 returns 3; death by a signal returns -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<int16_t> ReadRaw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd trailing byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace pelutiko
