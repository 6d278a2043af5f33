// pelutiko-accountd: the account service.
//
//   pelutiko-accountd [--settings FILE] [--database FILE] [--hash-workers N] [--hash-queue N]
//                     [--hash-wait SECONDS]
//   pelutiko-accountd [--settings FILE] --migrate-accounts
//
// Everything that names a place or a secret comes from the settings file (by default
// Resource/course.ini), never from the command line, where every user could read it:
//   signSalt                the login sign's salt
//   listen                  "host:port" to listen on; without it accountServer and loginServer
//   listenBeyondLoopback    "yes" lets the service listen on a non-loopback address (behind a proxy)
//   database                sqlite:PATH or postgresql://USER@HOST:PORT/NAME (no password in it)
//   databasePasswordFile    the libpq password file (0600) for PostgreSQL
//   databaseConnections     PostgreSQL connections per process (default: hash workers + 1)
//   migrateFrom             for --migrate-accounts: the store whose accounts move to `database`
// --database FILE is the development scripts' short form of "database = sqlite:FILE". Request
// URLs, password digests and database passwords are never logged. At most --hash-workers password
// hashes run at once (default: one per core, up to four), and at most --hash-queue sign-ins and as
// many registrations wait (default 64 each; the workers serve the two queues in turn); the ones
// beyond, and those that waited --hash-wait seconds (default 20), are answered "busy" (HTTP 503).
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
#include "common/text_helpers.h"
#include "server/account_migration.h"
#include "server/account_routes.h"
#include "server/account_service.h"
#include "server/http_server.h"
#include "server/listen_address.h"
#include "server/log_text.h"
#include "server/store_location.h"
#include "server/worker_pool.h"

namespace pelutiko {

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: pelutiko-accountd [--settings FILE] [--database FILE] [--hash-workers N] [--hash-queue N]"
      " [--hash-wait SECONDS]\n"
      "       pelutiko-accountd [--settings FILE] --migrate-accounts\n");
  return 2;
}

bool ParseCount(const char* text, size_t& count) {
  const auto value = ParseDecimal(text, 1, 4096);
  if (!value) return false;
  count = size_t(*value);
  return true;
}

int Problem(const std::string& text) {
  std::fprintf(stderr, "pelutiko-accountd: %s\n", text.c_str());
  return 1;
}

int MigrateAccounts(const CourseSettings& settings, const std::string& settingsPath, StoreSettings target) {
  const std::string source = settings.Value("migrateFrom").value_or("");
  if (source.empty()) return Problem(settingsPath + " has no migrateFrom");
  StoreSettings from = target;
  from.location = source;
  auto fromStore = OpenAccountStore(from);
  if (!fromStore) return Problem(DescribeStoreLocation(source) + ": " + fromStore.reason());
  auto toStore = OpenAccountStore(target);
  if (!toStore) return Problem(DescribeStoreLocation(target.location) + ": " + toStore.reason());
  const Result<MigrationReport> report = CopyAccounts(**fromStore, **toStore);
  if (!report) return Problem("accounts not moved: " + report.reason());
  std::printf("%zu accounts copied, %zu already there, %zu ids taken by other accounts\n", report->copied,
              report->alreadyThere, report->conflicts.size());
  for (const std::string& account : report->conflicts) {
    std::printf("not copied, the id is taken: %s\n", EscapeForLog(account).c_str());
  }
  return report->conflicts.empty() ? 0 : 1;
}

}  // namespace

int Main(int argc, char** argv) {
  // Everything the service creates (database, journal, folders) is its owner's alone.
  ::umask(077);
  std::string settingsPath = "Resource/course.ini";
  std::string databasePath;
  bool migrate = false;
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
    } else if (argument == "--migrate-accounts") {
      migrate = true;
    } else {
      return Usage();
    }
  }

  const auto settings = CourseSettings::LoadFile(settingsPath);
  StoreSettings storeSettings;
  storeSettings.location = settings.Value("database").value_or("");
  storeSettings.passwordFile = settings.Value("databasePasswordFile").value_or("");
  storeSettings.connections = hashWorkers + 1;
  if (const auto connections = settings.Value("databaseConnections")) {
    if (!ParseCount(connections->c_str(), storeSettings.connections)) {
      return Problem("databaseConnections in " + settingsPath + " is not a count from 1 to 4096");
    }
  }
  if (!databasePath.empty()) {
    if (!storeSettings.location.empty()) {
      return Problem("the database is named both in " + settingsPath + " and by --database; keep one");
    }
    storeSettings.location = "sqlite:" + databasePath;
  }
  if (storeSettings.location.empty()) return Problem(settingsPath + " has no database");
  if (migrate) return MigrateAccounts(settings, settingsPath, storeSettings);

  const std::string salt = settings.Value("signSalt").value_or("");
  if (salt.empty()) return Problem(settingsPath + " has no signSalt");
  const bool beyondLoopback = settings.Value("listenBeyondLoopback").value_or("") == "yes";
  std::vector<ListenAddress> addresses;
  for (const char* key : {"listen", "accountServer", "loginServer"}) {
    const std::string value = settings.Value(key).value_or("");
    if (value.empty()) continue;
    std::string problem;
    const auto address = ParseListenAddress(value, problem, beyondLoopback);
    if (!address) return Problem(std::string(key) + " in " + settingsPath + ": " + problem);
    if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
      addresses.push_back(*address);
    if (std::string(key) == "listen") break;
  }
  if (addresses.empty()) return Problem(settingsPath + " has no accountServer");

  auto store = OpenAccountStore(storeSettings);
  if (!store) return Problem(store.reason());
  AccountService service(std::move(*store), salt);
  if (!service.Ready()) return Problem(service.Ready().reason());

  // SIGINT and SIGTERM end the service through a waiting thread, not a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  WorkerPool pool(hashWorkers, hashQueue, kAccountLanes);
  WorkerPool checks(1, 4);
  HttpServer server(HttpServerOptions{},
                    MakeAccountHandler(service, pool, checks, std::chrono::seconds(hashWaitSeconds)));
  for (const auto& address : addresses) {
    const Result<int> port = server.Listen(address.host, address.port);
    if (!port) return Problem("cannot listen on " + address.Text() + ": " + port.reason());
    ListenAddress bound = address;
    bound.port = *port;
    std::printf("pelutiko-accountd listening on %s\n", bound.Text().c_str());
  }
  std::fflush(stdout);
  LogLine("accounts in " + EscapeForLog(DescribeStoreLocation(storeSettings.location)));

  std::thread serving([&server] { server.Run(); });
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  serving.join();
  return 0;
}

}  // namespace pelutiko

int main(int argc, char** argv) { return pelutiko::Main(argc, argv); }
