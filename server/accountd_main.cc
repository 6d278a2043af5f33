// pelutiko-accountd: the development account service.
//
//   pelutiko-accountd --database FILE [--settings FILE]
//
// The listen address (the course's accountServer and loginServer, "host:port",
// loopback only; port 0 picks a free one) and the signing salt come from the
// settings file, by default Resource/course.ini: never from the command line,
// where every user could read them. Request URLs and password digests are
// never logged.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/course_settings.h"
#include "server/account_service.h"
#include "server/listen_address.h"

namespace pelutiko {

namespace {

int Usage() {
  std::fprintf(stderr, "usage: pelutiko-accountd --database FILE [--settings FILE]\n");
  return 2;
}

}  // namespace

int Main(int argc, char** argv) {
  std::string settingsPath = "Resource/course.ini";
  std::string databasePath;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--settings" || argument == "--database") && i + 1 < argc) {
      (argument == "--settings" ? settingsPath : databasePath) = argv[++i];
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
  std::vector<pelutiko::ListenAddress> addresses;
  for (const char* key : {"accountServer", "loginServer"}) {
    const std::string value = settings.Value(key).value_or("");
    if (value.empty()) continue;
    std::string problem;
    const auto address = pelutiko::ParseListenAddress(value, problem);
    if (!address) {
      std::fprintf(stderr, "pelutiko-accountd: %s in %s: %s\n", key, settingsPath.c_str(), problem.c_str());
      return 1;
    }
    bool seen = false;
    for (const auto& known : addresses) seen = seen || known == *address;
    if (!seen) addresses.push_back(*address);
  }
  if (addresses.empty()) {
    std::fprintf(stderr, "pelutiko-accountd: %s has no accountServer\n", settingsPath.c_str());
    return 1;
  }

  pelutiko::AccountService service(databasePath, salt);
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

  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (const auto& address : addresses) {
    auto server = std::make_unique<httplib::Server>();
    auto text = [](httplib::Response& response, const std::string& body) {
      response.set_content(body, "text/plain");
    };
    server->Get("/QorKidsV21/regist.php", [&service, text](const httplib::Request& request,
                                                           httplib::Response& response) {
      text(response,
           service.Register(request.get_param_value("account"), request.get_param_value("password"),
                            request.get_param_value("nickname"), request.get_param_value("machineID")));
    });
    server->Get("/user/adapter_login", [&service, text](const httplib::Request& request,
                                                        httplib::Response& response) {
      text(response, service.SignIn(request.get_param_value("username"), request.get_param_value("password"),
                                    request.get_param_value("machineID"), request.get_param_value("sign")));
    });
    server->Get("/QorKidsV21/logout.php", [&service, text](const httplib::Request& request,
                                                           httplib::Response& response) {
      text(response, service.SignOut(request.get_param_value("account"), request.get_param_value("password"),
                                     request.get_param_value("machineID")));
    });
    // The path only: the query holds user ids and password digests.
    server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
      std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    });
    int port = address.port;
    if (port == 0) {
      port = server->bind_to_any_port(address.host);
    } else if (!server->bind_to_port(address.host, port)) {
      port = -1;
    }
    if (port <= 0) {
      std::fprintf(stderr, "pelutiko-accountd: cannot listen on %s\n", address.Text().c_str());
      return 1;
    }
    pelutiko::ListenAddress bound = address;
    bound.port = port;
    std::printf("pelutiko-accountd listening on %s\n", bound.Text().c_str());
    servers.push_back(std::move(server));
  }
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (auto& server : servers) {
    threads.emplace_back([&server] { server->listen_after_bind(); });
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  return 0;
}

}  // namespace pelutiko

int main(int argc, char** argv) { return pelutiko::Main(argc, argv); }
