// Two pelutiko-accountd processes behind nginx (the packaged site file, given the test's own
// ports, certificate and log folder), sharing the PostgreSQL server of with_postgres.sh. Fifty
// clients register and sign in over TLS while one process is killed: no acknowledged account is
// lost or duplicated, a client sees at most a failed request (what the program shows as its
// network message) for a request in flight, never a wrong answer, and later requests succeed
// through the survivor. All traffic stays on 127.0.0.1; every loop is bounded in count and time.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/server/service_process.h"
#include "tests/server/test_store.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// User and system processor time of a process so far, from /proc.
double ProcessorSeconds(pid_t pid) {
  std::istringstream stat(ReadText("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// nginx as a child process with a configuration of the test's own, around the packaged site file.
class Proxy {
 public:
  Proxy(const fs::path& folder, const std::vector<int>& upstreams) : folder_(folder) {
    port_ = FreePort();
    const fs::path key = folder / "key.pem", certificate = folder / "certificate.pem";
    const std::string makeCertificate =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key.string() + " -out " + certificate.string() + " >" + (folder / "openssl.log").string() + " 2>&1";
    if (std::system(makeCertificate.c_str()) != 0) return;
    certificate_ = certificate.string();

    std::string site = ReadText(PELUTIKO_NGINX_SITE);
    site = std::regex_replace(site, std::regex(R"(listen 443 ssl;)"),
                              "listen 127.0.0.1:" + std::to_string(port_) + " ssl;");
    site = std::regex_replace(site, std::regex(R"(\n *listen \[::\]:443 ssl;)"), "");
    site = std::regex_replace(site, std::regex(R"(/etc/ssl/certs/ssl-cert-snakeoil\.pem)"),
                              certificate.string());
    site = std::regex_replace(site, std::regex(R"(/etc/ssl/private/ssl-cert-snakeoil\.key)"), key.string());
    site = std::regex_replace(site, std::regex(R"(/var/log/nginx/)"), folder.string() + "/");
    const std::string upstreamLines = [&] {
      std::string lines;
      for (const int upstream : upstreams) {
        lines += "    server 127.0.0.1:" + std::to_string(upstream) + " max_fails=2 fail_timeout=10s;\n";
      }
      return lines;
    }();
    site = std::regex_replace(site, std::regex(R"((    server 127\.0\.0\.1:810\d[^\n]*\n)+)"), upstreamLines);
    std::ofstream(folder / "site.conf") << site;
    const std::string temp = (folder / "temp").string();
    fs::create_directories(temp);
    std::ofstream(folder / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << (folder / "nginx.pid").string() << ";\nerror_log "
        << (folder / "error.log").string() << " warn;\nevents { worker_connections 512; }\nhttp {\n"
        << "  client_body_temp_path " << temp << "/body;\n  proxy_temp_path " << temp << "/proxy;\n"
        << "  fastcgi_temp_path " << temp << "/fastcgi;\n  uwsgi_temp_path " << temp << "/uwsgi;\n"
        << "  scgi_temp_path " << temp << "/scgi;\n  access_log off;\n  include "
        << (folder / "site.conf").string() << ";\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen((folder / "nginx.out").c_str(), "w", stderr);
      ::execl("/usr/sbin/nginx", "nginx", "-p", folder.c_str(), "-c", (folder / "nginx.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      const int fd = ConnectLoopback(port_);
      if (fd >= 0) {
        ::close(fd);
        running_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Proxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool running() const { return running_; }
  std::string Log() const {
    return ReadText(folder_ / "nginx.out") + ReadText(folder_ / "error.log") +
           ReadText(folder_ / "openssl.log");
  }
  std::string AccessLog() const { return ReadText(folder_ / "pelutiko-accounts.log"); }

  // One GET over TLS, checked against the test's certificate, with the client's 60 s limit.
  HttpAnswer Get(const std::string& target) const {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = "https://127.0.0.1:" + std::to_string(port_) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificate_.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      answer.status = int(status);
      answer.body = body;
    }
    curl_easy_cleanup(curl);
    return answer;
  }

 private:
  fs::path folder_;
  std::string certificate_;
  int port_ = -1;
  pid_t pid_ = -1;
  bool running_ = false;
};

bool SignedIn(const HttpAnswer& answer) {
  return answer.status == 200 && answer.body.rfind(R"({"code":0,)", 0) == 0;
}
bool Registered(const HttpAnswer& answer) { return answer.status == 200 && answer.body.rfind("0|", 0) == 0; }
// What the account client shows as its network message: no reply, or a status other than 2xx.
bool FailedDownload(const HttpAnswer& answer) { return answer.status < 200 || answer.status > 299; }

class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestingPostgres()) GTEST_SKIP() << "runs under with_postgres.sh only";
    if (!fs::exists("/usr/sbin/nginx")) GTEST_FAIL() << "nginx is missing (Debian package nginx)";
    folder_ = fs::path(::testing::TempDir()) / ("fleet_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ResetTestStore(folder_ / "unused.db");
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  void TearDown() override {
    proxy_.reset();
    services_.clear();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  void StartFleet(size_t processes, std::vector<std::string> arguments = {}) {
    std::vector<int> ports;
    for (size_t i = 0; i < processes; ++i) {
      const fs::path folder = folder_ / ("service" + std::to_string(i));
      fs::create_directories(folder);
      services_.push_back(
          std::make_unique<ServiceProcess>(folder, TestStoreSettings(folder_ / "unused.db"), arguments));
      ASSERT_TRUE(services_.back()->running()) << services_.back()->Log();
      ports.push_back(services_.back()->port());
    }
    const fs::path folder = folder_ / "nginx";
    fs::create_directories(folder);
    proxy_ = std::make_unique<Proxy>(folder, ports);
    ASSERT_TRUE(proxy_->running()) << proxy_->Log();
  }

  fs::path folder_;
  std::vector<std::unique_ptr<ServiceProcess>> services_;
  std::unique_ptr<Proxy> proxy_;
};

TEST_F(FleetTest, KillingOneProcessLosesNoAcknowledgedAccount) {
  StartFleet(2);
  ASSERT_EQ(proxy_->Get("/health").status, 200) << proxy_->Log();

  constexpr int kClients = 50;
  constexpr int kAttempts = 6;  // a client tries again after a failed request, as a user would
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::vector<std::string> wrongAnswers;
  std::atomic<int> failedRequests{0};
  std::map<int, int> failuresByStatus;
  auto note = [&](const std::string& what, const HttpAnswer& answer) {
    std::lock_guard lock(mutex);
    if (FailedDownload(answer)) {
      ++failedRequests;
      ++failuresByStatus[answer.status];
    } else {
      wrongAnswers.push_back(what + ": " + std::to_string(answer.status) + " " + answer.body);
    }
  };
  auto name = [](int i) { return "fleet" + std::to_string(i); };
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string password = "pw" + std::to_string(i);
      bool registered = false;
      for (int attempt = 0; attempt < kAttempts && !registered; ++attempt) {
        const HttpAnswer answer = proxy_->Get(RegisterTarget(name(i), password));
        registered = Registered(answer);
        if (registered) {
          std::lock_guard lock(mutex);
          acknowledged.insert(name(i));
        } else {
          note("registration of " + name(i), answer);
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
      }
      for (int attempt = 0; attempt < kAttempts && registered; ++attempt) {
        const HttpAnswer answer = proxy_->Get(SignInTarget(name(i), password));
        if (SignedIn(answer)) break;
        note("sign-in of " + name(i), answer);
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
  }
  // Kill one process once some registrations have been acknowledged and others are in flight.
  for (int i = 0; i < 1200; ++i) {
    {
      std::lock_guard lock(mutex);
      if (acknowledged.size() >= 10) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  size_t acknowledgedAtKill;
  {
    std::lock_guard lock(mutex);
    acknowledgedAtKill = acknowledged.size();
  }
  services_[0]->Kill(SIGKILL);
  EXPECT_EQ(services_[0]->WaitForExit(std::chrono::seconds(10)), 128 + SIGKILL);
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  EXPECT_EQ(wrongAnswers, std::vector<std::string>{});
  EXPECT_LT(acknowledgedAtKill, size_t(kClients));
  // Every account that was acknowledged is stored, once; nothing else is.
  std::multiset<std::string> stored;
  auto store = OpenAccountStore(TestStoreSettings(folder_ / "unused.db"));
  ASSERT_TRUE(store.ok()) << store.reason();
  ASSERT_TRUE((*store)->ForEach([&](const AccountRecord& record) { stored.insert(record.account); }));
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), acknowledged);
  EXPECT_EQ(stored.size(), acknowledged.size());

  // After the burst every account signs in through the survivor, on the first try.
  int later = 0;
  for (const std::string& account : acknowledged) {
    const int i = std::stoi(account.substr(5));
    later += SignedIn(proxy_->Get(SignInTarget(account, "pw" + std::to_string(i))));
  }
  EXPECT_EQ(later, int(acknowledged.size()));
  EXPECT_EQ(proxy_->Get("/health").status, 200);

  // The proxy's log keeps paths, never the query with its password digests.
  const std::string access = proxy_->AccessLog();
  EXPECT_NE(access.find("/user/adapter_login"), std::string::npos);
  EXPECT_EQ(access.find("password="), std::string::npos);

  // Requests that nginx sent to the killed process and then to the survivor: their log line names
  // both upstreams ("127.0.0.1:A, 127.0.0.1:B").
  int repeatedRegistrations = 0;
  std::istringstream lines(access);
  for (std::string line; std::getline(lines, line);) {
    repeatedRegistrations +=
        line.find("regist.php") != std::string::npos && line.find(", 127.0.0.1:") != std::string::npos;
  }
  std::string statuses;
  for (const auto& [status, count] : failuresByStatus)
    statuses += " " + std::to_string(status) + "×" + std::to_string(count);
  std::printf(
      "FIGURE 50 clients through nginx to 2 processes, one killed after %zu registrations: %zu registered, %d "
      "failed requests (status × count:%s), %d registrations repeated by nginx on the survivor, %.1f s\n",
      acknowledgedAtKill, acknowledged.size(), failedRequests.load(), statuses.c_str(), repeatedRegistrations,
      seconds);
}

// Sign-ins per second through nginx with one and with two processes, each with its default hash
// workers (one per core) and with one worker. Only with PELUTIKO_MEASURE=1: a figure for the
// performance notes, not a check.
TEST_F(FleetTest, SignInThroughput) {
  if (std::getenv("PELUTIKO_MEASURE") == nullptr) GTEST_SKIP() << "set PELUTIKO_MEASURE=1 to measure";
  constexpr int kUsers = 8, kRounds = 5;
  for (const int run : {0, 1, 2, 3}) {
    const size_t processes = run % 2 ? 2 : 1;
    const bool oneWorker = run >= 2;
    TearDown();
    SetUp();
    StartFleet(processes,
               oneWorker ? std::vector<std::string>{"--hash-workers", "1"} : std::vector<std::string>{});
    for (int i = 0; i < kUsers; ++i)
      ASSERT_TRUE(Registered(proxy_->Get(RegisterTarget("m" + std::to_string(i), "pw"))));
    std::atomic<int> signedIn{0};
    double processorBefore = 0;
    for (const auto& service : services_) processorBefore += ProcessorSeconds(service->pid());
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kUsers; ++i) {
      clients.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round)
          signedIn += SignedIn(proxy_->Get(SignInTarget("m" + std::to_string(i), "pw")));
      });
    }
    for (auto& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double processor = -processorBefore;
    for (const auto& service : services_) processor += ProcessorSeconds(service->pid());
    std::printf(
        "FIGURE %zu process(es), %s: %d sign-ins by %d clients in %.1f s = %.2f sign-ins/s; %.0f ms of processor "
        "time per sign-in in the services\n",
        processes, oneWorker ? "1 hash worker each" : "default hash workers", signedIn.load(), kUsers,
        seconds, signedIn / seconds, 1000 * processor / signedIn);
  }
}

}  // namespace
}  // namespace pelutiko
