// pelutiko-accountd as a separate process under the clients and faults it must survive: slow
// clients, header floods, pipelining, methods other than GET, failing storage, forged log lines,
// bursts of registrations, a kill in the middle of a burst. All traffic goes to 127.0.0.1; every
// loop is bounded in count, and every socket has a 30 s time-out. Timings are printed as figures
// ("FIGURE ...") for the reliability notes, never asserted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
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

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

bool SignedIn(const HttpAnswer& answer) {
  return answer.status == 200 && answer.body.rfind(R"({"code":0,)", 0) == 0;
}
bool Registered(const HttpAnswer& answer) { return answer.status == 200 && answer.body.rfind("0|", 0) == 0; }

std::string IntegrityOf(const fs::path& database) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    if (check && sqlite3_step(check) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return result;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::path(::testing::TempDir()) / ("hostile_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    database_ = folder_ / "accounts.db";
    ResetTestStore(database_);
  }
  void TearDown() override {
    service_.reset();
    fs::remove_all(folder_);
  }

  void Start(std::vector<std::string> arguments = {}) {
    service_ = std::make_unique<ServiceProcess>(folder_, store(), std::move(arguments));
    ASSERT_TRUE(service_->running()) << service_->Log();
  }
  int port() const { return service_->port(); }
  StoreSettings store() const { return TestStoreSettings(database_); }

  fs::path folder_;
  fs::path database_;
  std::unique_ptr<ServiceProcess> service_;
};

// Guards against slow clients stopping the service: ten clients sending a header byte every two
// seconds used to hold every worker, and a normal sign-in waited close to a minute.
TEST_F(HostileTest, SlowClientsDoNotHoldUpASignInAndAreCutOff) {
  Start();
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));

  constexpr int kSlowClients = 10;
  std::atomic<int> cutOff{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.emplace_back([this, &cutOff] {
      const int fd = ConnectLoopback(port());
      if (fd < 0) return;
      const std::string head = "GET /user/adapter_login?x=1 HTTP/1.1\r\nX-Slow: " + std::string(64, 'a');
      const auto start = Clock::now();
      bool refused = false;
      for (size_t i = 0; i < head.size() && !refused && MillisecondsSince(start) < 25000; ++i) {
        refused = !SendAll(fd, head.substr(i, 1));
        if (!refused) std::this_thread::sleep_for(std::chrono::seconds(2));
      }
      // The service gives up on the request: a 408, the connection closed, or reset.
      char byte;
      if (!refused) refused = ::recv(fd, &byte, 1, 0) >= 0 || errno == ECONNRESET;
      if (refused && MillisecondsSince(start) < 25000) ++cutOff;
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<double> latencies;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    EXPECT_TRUE(SignedIn(Get(port(), SignInTarget("tiko", "pw"))));
    latencies.push_back(MillisecondsSince(start));
  }
  for (auto& thread : slow) thread.join();
  EXPECT_EQ(cutOff, kSlowClients);
  std::printf("FIGURE sign-in with %d slow clients connected: %.0f / %.0f / %.0f ms\n", kSlowClients,
              latencies[0], latencies[1], latencies[2]);
}

// Guards against unbounded heads: 11 MB of headers in one request used to grow the service by
// about 500 MB, and repeated ones to 1.8 GB.
TEST_F(HostileTest, HeaderFloodsKeepMemoryBounded) {
  Start();
  std::atomic<bool> flooding{true};
  std::atomic<long> peakKiB{0};
  std::thread sampler([&] {
    while (flooding) {
      peakKiB = std::max(peakKiB.load(), service_->ResidentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::atomic<int> refused{0};
  auto flood = [&](const std::string& line, size_t totalBytes) {
    const int fd = ConnectLoopback(port());
    if (fd < 0) return;
    std::string chunk = "GET /QorKidsV21/logout.php HTTP/1.1\r\n";
    while (chunk.size() < 64 * 1024) chunk += line;
    for (size_t sent = 0; sent < totalBytes && SendAll(fd, chunk); sent += chunk.size()) {
      chunk.clear();
      while (chunk.size() < 64 * 1024) chunk += line;
    }
    const auto answers = ReadAnswers(fd, 1);
    if (answers.empty() || answers.front().status == 431 || answers.front().status == 414) ++refused;
    ::close(fd);
  };
  const std::string longLine = "X-Flood: " + std::string(1000, 'a') + "\r\n";
  flood(longLine, 11 << 20);               // one request with 11 MB of headers
  flood("X: 1\r\n", 1 << 20);              // many small headers
  flood(std::string(4096, 'a'), 1 << 20);  // one header line without an end
  std::vector<std::thread> floods;
  for (int i = 0; i < 20; ++i) floods.emplace_back([&] { flood(longLine, 4 << 20); });
  for (auto& thread : floods) thread.join();
  flooding = false;
  sampler.join();

  EXPECT_EQ(refused, 23);
  EXPECT_LT(peakKiB, 64 * 1024) << "resident memory peaked at " << peakKiB << " KiB";
  EXPECT_EQ(Get(port(), "/QorKidsV21/logout.php?account=x").status, 200);
  std::printf("FIGURE resident memory during 23 header floods (115 MB sent): peak %ld KiB\n", peakKiB.load());
}

// Guards against pipelined requests going unanswered: only the first used to get a reply.
TEST_F(HostileTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  const int fd = ConnectLoopback(port());
  ASSERT_GE(fd, 0);
  const std::string requests =
      "GET /QorKidsV21/logout.php?account=tiko HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /nothing HTTP/1.1\r\n\r\n"
      "HEAD " +
      RegisterTarget("other", "pw") +
      " HTTP/1.1\r\n\r\n"
      "GET " +
      SignInTarget("tiko", "pw") +
      " HTTP/1.1\r\n\r\n"
      "GET " +
      SignInTarget("tiko", "wrong") +
      " HTTP/1.1\r\n\r\n"
      "GET /QorKidsV21/logout.php HTTP/1.1\r\nConnection: close\r\n\r\n"
      "GET /never/read HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(SendAll(fd, requests));
  const auto answers = ReadAnswers(fd, 10);
  ::close(fd);
  ASSERT_EQ(answers.size(), 6u);
  const int statuses[] = {200, 404, 405, 200, 200, 200};
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].status, statuses[i]) << i;
  EXPECT_EQ(answers[0].body, "0");
  EXPECT_TRUE(SignedIn(answers[3])) << answers[3].body;
  EXPECT_EQ(answers[4].body, R"({"code":1,"msg":"wrong user id or password"})");
  EXPECT_EQ(answers[2].body, "");
}

// Guards against HEAD (or any other method) registering: a HEAD request used to create the account.
TEST_F(HostileTest, OnlyGetRegistersOrSignsIn) {
  Start();
  const char* methods[] = {"HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get"};
  for (const char* method : methods) {
    const HttpAnswer answer = Get(port(), RegisterTarget("mimi", "pw"), method);
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(answer.body, "") << method;
  }
  // A POST with a body is refused before its body is read.
  const int fd = ConnectLoopback(port());
  ASSERT_TRUE(
      SendAll(fd, "POST " + RegisterTarget("mimi", "pw") + " HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"));
  const auto answers = ReadAnswers(fd, 2);
  ::close(fd);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 413);
  EXPECT_EQ(AccountsIn(store()), std::set<std::string>{});
  EXPECT_TRUE(Registered(Get(port(), RegisterTarget("mimi", "pw"))));
  EXPECT_EQ(Get(port(), SignInTarget("mimi", "pw"), "HEAD").status, 405);
}

// Guards against forged log lines: an encoded CR/LF in the path used to be written out decoded.
TEST_F(HostileTest, RequestsCannotForgeLogLines) {
  Start();
  const std::string targets[] = {
      "/QorKidsV21/logout.php%0d%0aGET%20/forged%20200",
      "/QorKidsV21/logout.php%0aGET%20/forged%20200?account=x",
      "/QorKidsV21/logout.php?account=%0d%0aGET%20/forged%20200",
      "/%1b%5b2J%00",
  };
  for (const std::string& target : targets) EXPECT_NE(Get(port(), target).status, 0) << target;
  // Raw control bytes and line breaks in the request line or a header are refused outright.
  const std::string raw[] = {"GET /a\rGET /forged 200 HTTP/1.1\r\n\r\n",
                             "GET /QorKidsV21/logout.php HTTP/1.1\r\nX: a\rGET /forged 200\r\n\r\n"};
  for (const std::string& request : raw) {
    const int fd = ConnectLoopback(port());
    ASSERT_TRUE(SendAll(fd, request));
    const auto answers = ReadAnswers(fd, 1);
    ::close(fd);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 400);
  }
  std::istringstream log(service_->Log());
  std::string line;
  int lines = 0;
  while (std::getline(log, line)) {
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) << line;
    if (line.rfind("accounts in ", 0) == 0) continue;  // the start's line
    ++lines;
    EXPECT_NE(line.rfind("GET /forged", 0), 0u) << line;
    EXPECT_EQ(line.find("account="), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 6);
}

// Guards against losing acknowledged registrations under load, and records the throughput.
TEST_F(HostileTest, FiftyConcurrentClientsKeepEveryAcknowledgedRegistration) {
  Start();
  constexpr int kClients = 50;
  auto burst = [&](auto target) {
    std::vector<HttpAnswer> answers(kClients);
    std::vector<double> latencies(kClients);
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        const auto begin = Clock::now();
        answers[size_t(i)] = Get(port(), target(i));
        latencies[size_t(i)] = MillisecondsSince(begin);
      });
    }
    for (auto& client : clients) client.join();
    const double seconds = MillisecondsSince(start) / 1000;
    return std::make_tuple(answers, latencies, seconds);
  };
  auto name = [](int i) { return "user" + std::to_string(i); };

  const auto [registered, registerLatency, registerSeconds] =
      burst([&](int i) { return RegisterTarget(name(i), "pw" + std::to_string(i)); });
  const std::set<std::string> stored = AccountsIn(store());
  // Not acknowledged: "busy", or no reply within the client's 30 s on a machine too loaded to hash.
  int acknowledged = 0, busy = 0, noReply = 0;
  for (int i = 0; i < kClients; ++i) {
    const HttpAnswer& answer = registered[size_t(i)];
    if (Registered(answer)) {
      ++acknowledged;
      EXPECT_EQ(stored.count(name(i)), 1u) << name(i);
    } else {
      EXPECT_TRUE(answer.status == 503 || answer.status == 0)
          << name(i) << " " << answer.status << " " << answer.body;
      ++(answer.status == 503 ? busy : noReply);
    }
  }
  EXPECT_GT(acknowledged, 0);

  const auto [signedIn, signInLatency, signInSeconds] =
      burst([&](int i) { return SignInTarget(name(i), "pw" + std::to_string(i)); });
  int signIns = 0, signInBusy = 0;
  for (int i = 0; i < kClients; ++i) {
    const HttpAnswer& answer = signedIn[size_t(i)];
    if (SignedIn(answer)) {
      ++signIns;
    } else {
      EXPECT_TRUE(answer.status == 503 || answer.status == 0 || !stored.count(name(i))) << answer.body;
      signInBusy += answer.status == 503;
    }
  }
  std::printf(
      "FIGURE %d concurrent registrations: %d acknowledged, %d busy, %d no reply in 30 s; %.1f/s, p50 %.0f ms, "
      "p99 %.0f ms\n",
      kClients, acknowledged, busy, noReply, acknowledged / registerSeconds, Percentile(registerLatency, 0.5),
      Percentile(registerLatency, 0.99));
  std::printf("FIGURE %d concurrent sign-ins: %d signed in, %d busy; %.1f/s, p50 %.0f ms, p99 %.0f ms\n",
              kClients, signIns, signInBusy, signIns / signInSeconds, Percentile(signInLatency, 0.5),
              Percentile(signInLatency, 0.99));
  std::printf("FIGURE peak resident memory of the service: %ld KiB\n", service_->PeakResidentKiB());
}

// Guards against unbounded hashing: beyond the queue, requests are answered "busy" at once, and
// what was answered "busy" was not stored.
TEST_F(HostileTest, BeyondTheHashQueueRequestsAreBusy) {
  Start({"--hash-workers", "1", "--hash-queue", "2"});
  constexpr int kClients = 12;
  std::vector<HttpAnswer> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      answers[size_t(i)] = Get(port(), RegisterTarget(std::to_string(i).insert(0, 1, 'b'), "pw"));
    });
  }
  for (auto& client : clients) client.join();
  const std::set<std::string> stored = AccountsIn(store());
  int busy = 0;
  for (int i = 0; i < kClients; ++i) {
    const std::string name = std::to_string(i).insert(0, 1, 'b');
    if (answers[size_t(i)].status == 503) {
      ++busy;
      EXPECT_EQ(answers[size_t(i)].body, "");
      EXPECT_EQ(stored.count(name), 0u) << name;
    } else {
      EXPECT_TRUE(Registered(answers[size_t(i)])) << answers[size_t(i)].body;
      EXPECT_EQ(stored.count(name), 1u) << name;
    }
  }
  EXPECT_GT(busy, 0);
  EXPECT_LT(busy, kClients);
}

// A request that waited too long for a worker is answered "busy" instead of being worked on after
// its client may have given up; nothing of it is stored.
TEST_F(HostileTest, RequestsThatWaitedTooLongAreBusy) {
  // Thirty hashes one after the other take well over a second even on a fast idle core.
  Start({"--hash-workers", "1", "--hash-wait", "1"});
  constexpr int kClients = 30;
  std::vector<HttpAnswer> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      answers[size_t(i)] = Get(port(), RegisterTarget(std::to_string(i).insert(0, 1, 'w'), "pw"));
    });
  }
  for (auto& client : clients) client.join();
  const std::set<std::string> stored = AccountsIn(store());
  int busy = 0;
  for (int i = 0; i < kClients; ++i) {
    const bool registered = Registered(answers[size_t(i)]);
    EXPECT_TRUE(registered || answers[size_t(i)].status == 503) << answers[size_t(i)].status;
    busy += !registered;
    EXPECT_EQ(stored.count(std::to_string(i).insert(0, 1, 'w')), registered ? 1u : 0u);
  }
  EXPECT_GT(busy, 0);
}

// A user signing in while `flood` runs on other threads: one sign-in a second from 2 s after the
// flood began until it ends (at most 15), then one more after it. Prints the figures under `what`
// and expects every sign-in to succeed.
void SignInsDuring(int port, const char* what, const std::function<void(const std::atomic<bool>&)>& flood,
                   std::chrono::seconds length) {
  std::atomic<bool> flooding{true};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { flood(flooding); });
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> latencies;
  int signedIn = 0, busy = 0;
  while (Clock::now() - start < length && latencies.size() < 15) {
    const auto begin = Clock::now();
    const HttpAnswer answer = Get(port, SignInTarget("tiko", "pw"));
    latencies.push_back(MillisecondsSince(begin));
    EXPECT_TRUE(SignedIn(answer)) << what << ": sign-in " << latencies.size() << " answered "
                                  << answer.status;
    signedIn += SignedIn(answer);
    busy += answer.status == 503;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  while (Clock::now() - start < length) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  flooding = false;
  for (auto& thread : threads) thread.join();
  const auto begin = Clock::now();
  const HttpAnswer after = Get(port, SignInTarget("tiko", "pw"));
  const double afterMs = MillisecondsSince(begin);
  EXPECT_TRUE(SignedIn(after)) << what << ": the sign-in after the flood answered " << after.status;
  std::printf(
      "FIGURE %s: %d of %zu sign-ins succeeded, %d busy; p50 %.0f ms, slowest %.0f ms; after the flood %s in "
      "%.0f ms\n",
      what, signedIn, latencies.size(), busy, Percentile(latencies, 0.5), Percentile(latencies, 1.0),
      SignedIn(after) ? "signed in" : "failed", afterMs);
  EXPECT_GE(latencies.size(), 3u);
}

// Guards against registrations starving sign-ins: with one hash worker and 80 clients registering
// without pause for 20 s, a user's sign-ins used to be answered "busy" every time.
TEST_F(HostileTest, SignInsAreServedDuringARegistrationFlood) {
  Start({"--hash-workers", "1"});
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  std::atomic<int> sent{0};
  SignInsDuring(
      port(), "sign-ins during 80 clients' registration flood, 1 hash worker",
      [&](const std::atomic<bool>& flooding) {
        std::vector<std::thread> clients;
        for (int c = 0; c < 80; ++c) {
          clients.emplace_back([&, c] {
            for (int i = 0; flooding && i < 1000; ++i) {
              ++sent;
              const HttpAnswer answer =
                  Get(port(), RegisterTarget("f" + std::to_string(c) + "x" + std::to_string(i), "pw"));
              if (answer.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
          });
        }
        for (auto& client : clients) client.join();
      },
      std::chrono::seconds(20));
  std::printf("FIGURE registration flood: %d registrations sent\n", sent.load());
}

// Guards against work for clients that have gone: two clients sending sign-ins and hanging up at
// once (about 40 a second) used to fill the queue with hashes nobody waited for, so a user's
// sign-ins waited behind them or were answered "busy", during the flood and long after it.
TEST_F(HostileTest, RequestsOfClientsThatHungUpAreDropped) {
  Start({"--hash-workers", "1"});
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  std::atomic<int> sent{0};
  SignInsDuring(
      port(), "sign-ins while 2 clients send sign-ins and hang up, 1 hash worker",
      [&](const std::atomic<bool>& flooding) {
        std::vector<std::thread> clients;
        for (int c = 0; c < 2; ++c) {
          clients.emplace_back([&] {
            for (int i = 0; flooding && i < 2000; ++i) {
              const int fd = ConnectLoopback(port());
              if (fd >= 0) {
                if (SendAll(fd, "GET " + SignInTarget("tiko", "wrong") + " HTTP/1.1\r\n\r\n")) ++sent;
                ::close(fd);
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          });
        }
        for (auto& client : clients) client.join();
      },
      std::chrono::seconds(15));
  std::printf("FIGURE hang-up flood: %d sign-ins sent and abandoned\n", sent.load());
}

// Guards against losing acknowledged registrations to a crash: kill -9 in the middle of a burst,
// restart on the same database, and every registration that was answered "0|" is there.
TEST_F(HostileTest, KillInTheMiddleOfABurstLosesNothingAcknowledged) {
  Start();
  constexpr int kClients = 30;
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string name = std::to_string(i).insert(0, 1, 'k');
      if (Registered(Get(port(), RegisterTarget(name, "pw")))) {
        std::lock_guard lock(mutex);
        acknowledged.insert(name);
      }
    });
  }
  for (int i = 0; i < 600; ++i) {
    {
      std::lock_guard lock(mutex);
      if (acknowledged.size() >= 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  service_->Kill(SIGKILL);
  for (auto& client : clients) client.join();
  EXPECT_EQ(service_->WaitForExit(std::chrono::seconds(10)), 128 + SIGKILL);
  ASSERT_GE(acknowledged.size(), 5u);
  EXPECT_LT(acknowledged.size(), size_t(kClients));

  Start();
  if (!TestingPostgres()) EXPECT_EQ(IntegrityOf(database_), "ok");
  const std::set<std::string> stored = AccountsIn(store());
  for (const std::string& name : acknowledged) {
    EXPECT_EQ(stored.count(name), 1u) << name;
  }
  EXPECT_TRUE(SignedIn(Get(port(), SignInTarget(*acknowledged.begin(), "pw"))));
  std::printf("FIGURE kill -9 during %d registrations: %zu acknowledged, %zu stored after restart\n",
              kClients, acknowledged.size(), stored.size());
}

// The move from an SQLite file to the store under test (PostgreSQL under with_postgres.sh) with the
// service's own command: every account signs in afterwards with its old password, through a
// service on the new store, and a second run copies nothing twice.
TEST_F(HostileTest, MigrateCommandMovesEveryAccount) {
  const StoreSettings old{"sqlite:" + (folder_ / "old.db").string()};
  const std::vector<std::string> users = {"tiko", "mimi", "k9", "x_y"};
  service_ = std::make_unique<ServiceProcess>(folder_, old);
  ASSERT_TRUE(service_->running()) << service_->Log();
  for (const std::string& user : users)
    ASSERT_TRUE(Registered(Get(port(), RegisterTarget(user, "pw-" + user)))) << user;
  service_.reset();

  const StoreSettings target = store();
  std::ofstream(folder_ / "move.ini")
      << "migrateFrom = " << old.location << "\ndatabase = " << target.location
      << "\ndatabasePasswordFile = " << target.passwordFile << "\n";
  const std::string command = std::string(std::getenv("PELUTIKO_ACCOUNTD")) + " --settings " +
                              (folder_ / "move.ini").string() + " --migrate-accounts 2>&1";
  auto run = [&] {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[512];
    while (pipe && std::fgets(line, sizeof(line), pipe)) output += line;
    const int status = pipe ? ::pclose(pipe) : -1;
    return std::make_pair(status, output);
  };
  const auto [firstStatus, first] = run();
  EXPECT_EQ(firstStatus, 0) << first;
  EXPECT_EQ(first, "4 accounts copied, 0 already there, 0 ids taken by other accounts\n");
  const auto [secondStatus, second] = run();
  EXPECT_EQ(secondStatus, 0) << second;
  EXPECT_EQ(second, "0 accounts copied, 4 already there, 0 ids taken by other accounts\n");

  Start();
  for (const std::string& user : users)
    EXPECT_TRUE(SignedIn(Get(port(), SignInTarget(user, "pw-" + user)))) << user;
  EXPECT_EQ(AccountsIn(target).size(), users.size());
}

// Guards against requests failing after the database restarts: every idle connection of the
// service is dead then, and the first sign-in used to take one, try the next (as dead) and
// answer 503.
TEST_F(HostileTest, NoRequestFailsAfterTheDatabaseRestarts) {
  const char* restart = std::getenv("PELUTIKO_TEST_PGRESTART");
  if (!TestingPostgres() || !restart) GTEST_SKIP() << "about PostgreSQL's connections";
  Start();
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  // Concurrent sign-ins until the service holds at least two connections, idle afterwards.
  const std::string fewer =
      "DO $$ BEGIN IF (SELECT count(*) FROM pg_stat_activity WHERE application_name = 'pelutiko-accountd') < 2"
      " THEN RAISE EXCEPTION 'fewer'; END IF; END $$";
  for (int round = 0; round < 20 && !RunTestSql(database_, fewer).empty(); ++round) {
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) clients.emplace_back([&] { Get(port(), SignInTarget("tiko", "pw")); });
    for (auto& client : clients) client.join();
  }
  ASSERT_EQ(RunTestSql(database_, fewer), "");

  const auto restartStart = Clock::now();
  ASSERT_EQ(std::system(restart), 0);
  const double restartMs = MillisecondsSince(restartStart);
  std::vector<double> latencies;
  for (int i = 0; i < 4; ++i) {
    const auto begin = Clock::now();
    const HttpAnswer answer =
        Get(port(), i % 2 ? RegisterTarget("mimi" + std::to_string(i), "pw") : SignInTarget("tiko", "pw"));
    latencies.push_back(MillisecondsSince(begin));
    EXPECT_TRUE(i % 2 ? Registered(answer) : SignedIn(answer))
        << i << ": " << answer.status << " " << answer.body;
  }
  EXPECT_EQ(Get(port(), "/health").status, 200);
  EXPECT_EQ(service_->Log().find("storage error"), std::string::npos) << service_->Log();
  std::printf(
      "FIGURE PostgreSQL restart (fast) took %.0f ms; the next sign-in %.0f ms, registration %.0f ms\n",
      restartMs, latencies[0], latencies[1]);
}

// The health endpoint says whether the store answers: "ok" while it does, 503 (and a log line)
// once its table is gone; it takes GET only, like the account paths.
TEST_F(HostileTest, HealthFollowsTheStore) {
  Start();
  const HttpAnswer healthy = Get(port(), "/health");
  EXPECT_EQ(healthy.status, 200);
  EXPECT_EQ(healthy.body, "ok");
  EXPECT_EQ(Get(port(), "/health", "POST").status, 405);
  EXPECT_EQ(RunTestSql(database_, TestingPostgres() ? "DROP TABLE accounts CASCADE" : "DROP TABLE accounts"),
            "");
  EXPECT_EQ(Get(port(), "/health").status, 503);
  EXPECT_NE(service_->Log().find("health check failed"), std::string::npos) << service_->Log();
}

// At the connection cap, the connection that has waited longest gives way: idle clients cannot
// lock the others out.
TEST_F(HostileTest, IdleConnectionsBeyondTheCapDoNotLockOthersOut) {
  Start();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = ConnectLoopback(port());
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(Get(port(), "/QorKidsV21/logout.php").status, 200);
  for (const int fd : idle) ::close(fd);
}

// Guards against a database readable by every user when the service is started directly.
TEST_F(HostileTest, StartedDirectlyTheDatabaseIsPrivate) {
  if (TestingPostgres()) GTEST_SKIP() << "about the SQLite file";
  ::umask(022);
  database_ = folder_ / "data" / "accounts.db";
  Start();
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  for (const fs::path& path : {database_.parent_path(), database_}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << path << " " << std::oct << (info.st_mode & 0777);
  }
}

// Guards against an earlier version's 0644 database keeping its password hashes readable by every
// user: the service makes it (and a journal beside it) 0600 on start, and says so in its log.
TEST_F(HostileTest, AnExistingOpenDatabaseIsMadePrivate) {
  if (TestingPostgres()) GTEST_SKIP() << "about the SQLite file";
  Start();
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  service_.reset();
  const fs::path journal = database_.string() + "-journal";
  std::ofstream(journal) << "";
  for (const fs::path& path : {database_, journal}) ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Start();
  for (const fs::path& path : {database_, journal}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path << " " << std::oct << (info.st_mode & 0777);
  }
  EXPECT_NE(service_->Log().find("made " + database_.string() + " readable by its owner only (it was 0644"),
            std::string::npos)
      << service_->Log();
  EXPECT_TRUE(SignedIn(Get(port(), SignInTarget("tiko", "pw"))));
}

// Guards against a database path that is a symbolic link: the accounts table used to be written
// into the link's target (or the target created). The start is refused and the target untouched.
TEST_F(HostileTest, ADatabaseThatIsALinkIsRefused) {
  if (TestingPostgres()) GTEST_SKIP() << "about the SQLite file";
  const fs::path target = folder_ / "elsewhere";
  struct Case {
    const char* what;
    bool targetExists;
  };
  for (const Case& c : {Case{"a link to a file", true}, Case{"a dangling link", false}}) {
    SCOPED_TRACE(c.what);
    fs::remove(target);
    fs::remove(database_);
    if (c.targetExists) std::ofstream(target) << "not a database";
    fs::create_symlink(target, database_);
    service_ = std::make_unique<ServiceProcess>(folder_, store());
    EXPECT_FALSE(service_->running());
    EXPECT_EQ(service_->WaitForExit(std::chrono::seconds(20)), 1);
    EXPECT_NE(service_->Log().find("is a symbolic link"), std::string::npos) << service_->Log();
    if (c.targetExists) {
      std::ifstream in(target);
      std::stringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(bytes.str(), "not a database");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_TRUE(fs::is_symlink(database_));
    service_.reset();
  }
}

// Storage that fails: a database the service can only read, and a full file system. Needs a small
// tmpfs of its own, so it runs as root only.
class StorageTest : public HostileTest {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    if (TestingPostgres())
      GTEST_SKIP() << "a small file system under the SQLite file; the PostgreSQL server's storage is its own";
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; storage failures not tried";
    mount_ = folder_ / "mnt";
    fs::create_directories(mount_);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here; storage failures not tried";
    }
    mounted_ = true;
    database_ = mount_ / "accounts.db";
  }
  void TearDown() override {
    service_.reset();
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    HostileTest::TearDown();
  }

  fs::path mount_;
  bool mounted_ = false;
};

// Guards against a read-only database going unnoticed: the service used to start without a word
// and fail every registration.
TEST_F(StorageTest, ReadOnlyDatabaseStopsTheStartWithAMessage) {
  Start();
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  service_.reset();
  ASSERT_EQ(::mount(nullptr, mount_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=512k"), 0);
  service_ = std::make_unique<ServiceProcess>(folder_, store());
  EXPECT_FALSE(service_->running());
  EXPECT_EQ(service_->WaitForExit(std::chrono::seconds(20)), 1);
  EXPECT_NE(service_->Log().find("can only be read"), std::string::npos) << service_->Log();
}

// Guards against storage errors answered as success or hidden from the operator: on a full file
// system registrations are answered 503 and logged, a sign-in is never reported without its
// record, and the service works again once there is room.
TEST_F(StorageTest, FullStorageIsAServerErrorThatIsLogged) {
  Start();
  ASSERT_TRUE(Registered(Get(port(), RegisterTarget("tiko", "pw"))));
  {
    std::ofstream filler(mount_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 1024 && filler.write(block.data(), std::streamsize(block.size())); ++i) {
    }
  }
  const HttpAnswer full = Get(port(), RegisterTarget("mimi", "pw"));
  EXPECT_EQ(full.status, 503) << full.body;
  const HttpAnswer signIn = Get(port(), SignInTarget("tiko", "pw"));
  EXPECT_TRUE(SignedIn(signIn) || signIn.status == 503) << signIn.status << " " << signIn.body;
  EXPECT_NE(service_->Log().find("storage error: registration not stored"), std::string::npos)
      << service_->Log();

  fs::remove(mount_ / "filler");
  EXPECT_TRUE(Registered(Get(port(), RegisterTarget("mimi", "pw"))));
  EXPECT_TRUE(SignedIn(Get(port(), SignInTarget("tiko", "pw"))));
  EXPECT_EQ(AccountsIn(store()), (std::set<std::string>{"mimi", "tiko"}));
}

}  // namespace
}  // namespace pelutiko
