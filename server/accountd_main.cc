// pelutiko-accountd: the development account service.
//
//   pelutiko-accountd --database FILE [--settings FILE] [--hash-workers N] [--hash-queue N]
//                     [--hash-wait SECONDS]
//
// The listen address (the course's accountServer and loginServer, "host:port",
// loopback only; port 0 picks a free one) and the signing salt come from the
// settings file, by default Resource/course.ini: never from the command line,
// where every user could read them. Request URLs and password digests are
// never logged. At most --hash-workers password hashes run at once (default:
// one per core, up to four), and at most --hash-queue wait (default 64); the
// ones beyond, and those that waited --hash-wait seconds (default 20), are
// answered "busy" (HTTP 503).
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/course_settings.h"
#include "server/account_routes.h"
#include "server/account_service.h"
#include "server/http_server.h"
#include "server/listen_address.h"
#include "server/worker_pool.h"

namespace pelutiko {

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: pelutiko-accountd --database FILE [--settings FILE] [--hash-workers N] [--hash-queue N]"
      " [--hash-wait SECONDS]\n");
  return 2;
}

bool ParseCount(const char* text, size_t& count) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 4096) return false;
  count = size_t(value);
  return true;
}

}  // namespace

int Main(int argc, char** argv) {
  // Everything the service creates (database, journal, folders) is its owner's alone.
  ::umask(077);
  std::string settingsPath = "Resource/course.ini";
  std::string databasePath;
  size_t hashWorkers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  size_t hashQueue = 64;
  size_t hashWaitSeconds = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--settings" || argument == "--database") && i + 1 < argc) {
      (argument == "--settings" ? settingsPath : databasePath) = argv[++i];
    } else if ((argument == "--hash-workers" || argument == "--hash-queue" || argument == "--hash-wait") &&
               i + 1 < argc) {
      size_t& count = argument == "--hash-workers" ? hashWorkers
                      : argument == "--hash-queue" ? hashQueue
                                                   : hashWaitSeconds;
      if (!ParseCount(argv[++i], count)) return Usage();
    } else {
      return Usage();
    }
  }
  if (databasePath.empty()) return Usage();

  const auto settings = CourseSettings::LoadFile(settingsPath);
  const std::string salt = settings.Value("signSalt").value_or("");
  if (salt.empty()) {
    std::fprintf(stderr, "pelutiko-accountd: %s has no signSalt\n", settingsPath.c_str());
    return 1;
  }
  std::vector<ListenAddress> addresses;
  for (const char* key : {"accountServer", "loginServer"}) {
    const std::string value = settings.Value(key).value_or("");
    if (value.empty()) continue;
    std::string problem;
    const auto address = ParseListenAddress(value, problem);
    if (!address) {
      std::fprintf(stderr, "pelutiko-accountd: %s in %s: %s\n", key, settingsPath.c_str(), problem.c_str());
      return 1;
    }
    if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
      addresses.push_back(*address);
  }
  if (addresses.empty()) {
    std::fprintf(stderr, "pelutiko-accountd: %s has no accountServer\n", settingsPath.c_str());
    return 1;
  }

  AccountService service(databasePath, salt);
  if (!service.ok()) {
    std::fprintf(stderr, "pelutiko-accountd: %s\n", service.error().c_str());
    return 1;
  }

  // SIGINT and SIGTERM end the service through a waiting thread, not a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  WorkerPool pool(hashWorkers, hashQueue);
  HttpServer server(HttpServerOptions{},
                    MakeAccountHandler(service, pool, std::chrono::seconds(hashWaitSeconds)));
  for (const auto& address : addresses) {
    const Result<int> port = server.Listen(address.host, address.port);
    if (!port) {
      std::fprintf(stderr, "pelutiko-accountd: cannot listen on %s: %s\n", address.Text().c_str(),
                   port.reason().c_str());
      return 1;
    }
    ListenAddress bound = address;
    bound.port = *port;
    std::printf("pelutiko-accountd listening on %s\n", bound.Text().c_str());
  }
  std::fflush(stdout);

  std::thread serving([&server] { server.Run(); });
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  serving.join();
  return 0;
}

}  // namespace pelutiko

int main(int argc, char** argv) { return pelutiko::Main(argc, argv); }
