// The libcurl getter against loopback servers that misbehave, and the sign-in
// branch over it: a host that never answers or drops the connection ends the
// attempt with the network message and "loginok", and the next attempt works.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account/account_client.h"
#include "account/curl_library.h"
#include "account/http_get.h"
#include "fakes.h"
#include "test_server.h"

namespace pelutiko {
namespace {

using Clock = std::chrono::steady_clock;

std::string Http(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

CurlHttpOptions Short() {
  CurlHttpOptions options;
  options.connectTimeoutSeconds = 1;
  options.totalTimeoutSeconds = 2;
  return options;
}

// libcurl is loaded with the first request: a missing library, or one without libcurl's
// functions, leaves requests failing instead of ending the program; the real one loads once.
TEST(CurlLibraryTest, LoadsOnceOrNotAtAll) {
  const struct {
    const char* name;
    bool loads;
  } cases[] = {
      {kCurlLibraryName, true},
      {"libpelutiko-no-such-library.so.0", false},
      {"libm.so.6", false},  // a library, but not libcurl
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlLibrary* first = LoadCurl(c.name);
    EXPECT_EQ(first != nullptr, c.loads);
    EXPECT_EQ(LoadCurl(c.name), first) << "the second request finds what the first did";
  }
}

TEST(CurlHttpGetTest, RepliesAndFailures) {
  const std::string huge(1 << 20, 'x');
  const std::string binary("\x89PNG\0\r\n\xff", 8);
  const struct {
    const char* name;
    std::string response;  // what the server writes after reading the request head
    bool ok;
    std::string body;
  } cases[] = {
      {"plain", Http("200 OK", R"({"code":0,"msg":"ok"})"), true, R"({"code":0,"msg":"ok"})"},
      {"empty", Http("200 OK", ""), true, ""},
      {"binary", Http("200 OK", binary), true, binary},
      {"huge, cut at the cap", Http("200 OK", huge), true, huge.substr(0, 64 * 1024)},
      {"not found", Http("404 Not Found", "0"), false, ""},
      {"server error", Http("500 Internal Server Error", "0"), false, ""},
      {"redirect nowhere", "HTTP/1.1 302 Found\r\nLocation: ftp://x/\r\n\r\n", false, ""},
      {"closed before a reply", "", false, ""},
      {"garbage", "hello\r\n\r\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = c.response;
    TestServer server([&response](int connection) { TestServer::Answer(connection, response); });
    const HttpReply reply = CurlHttpGet(Short()).Get("http://" + server.address() + "/x?a=1");
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.failure, c.ok ? HttpFailure::kNone : HttpFailure::kNoAnswer);
    EXPECT_EQ(reply.body.size(), c.body.size());
    EXPECT_TRUE(reply.body == c.body);
  }
}

TEST(CurlHttpGetTest, NoServerListeningFails) {
  int port;
  {
    TestServer gone([](int) {});
    port = gone.port();
  }
  const auto reply = CurlHttpGet(Short()).Get("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_FALSE(reply.ok);
}

TEST(CurlHttpGetTest, SilentServerTimesOut) {
  TestServer* self = nullptr;
  TestServer silent([&self](int connection) { self->Hold(connection); });
  self = &silent;
  const auto start = Clock::now();
  const auto reply = CurlHttpGet(Short()).Get("http://" + silent.address() + "/");
  const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(reply.ok);
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 10.0);
}

// The program ends while a request waits on a silent server: Abandon from another thread ends it
// at once, and a later request is not sent at all.
TEST(CurlHttpGetTest, AbandonEndsTheRequestNowAndTheNextBeforeItStarts) {
  std::atomic<int> connections{0};
  TestServer* self = nullptr;
  TestServer silent([&](int connection) {
    ++connections;
    self->Hold(connection);
  });
  self = &silent;
  CurlHttpOptions patient;
  patient.totalTimeoutSeconds = 30;
  CurlHttpGet http(patient);
  std::thread closer([&] {
    while (connections.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    http.Abandon();
  });
  const auto start = Clock::now();
  const HttpReply reply = http.Get("http://" + silent.address() + "/");
  closer.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "not the 30 s time-out";
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(http.Get("http://" + silent.address() + "/").ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(connections.load(), 1);
}

// Guards against a redirect handing the sign-in to another host: a 3xx is a failed download, and
// its target is never asked, whatever the status or the form of the Location.
TEST(CurlHttpGetTest, RedirectsAreNotFollowed) {
  std::atomic<int> targetRequests{0};
  TestServer target([&targetRequests](int connection) {
    ++targetRequests;
    TestServer::Answer(connection, Http("200 OK", R"({"code":0,"msg":"ok"})"));
  });
  const std::string port = std::to_string(target.port());
  const struct {
    const char* status;
    std::string location;
  } cases[] = {
      {"302 Found", "http://localhost:" + port + "/user/adapter_login"},
      {"301 Moved Permanently", "http://127.0.0.1:" + port + "/"},
      {"303 See Other", "//localhost:" + port + "/"},
      {"307 Temporary Redirect", "http://127.0.0.1:" + port + "/user/adapter_login?x=1"},
      {"308 Permanent Redirect", "http://localhost:" + port + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string response = "HTTP/1.1 " + std::string(c.status) + "\r\nLocation: " + c.location +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    TestServer redirecting([&response](int connection) { TestServer::Answer(connection, response); });
    const HttpReply reply =
        CurlHttpGet(Short()).Get("http://" + redirecting.address() + "/user/adapter_login");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "");
  }
  EXPECT_EQ(targetRequests, 0);

  // The sign-in over a redirecting login server fails with the network message.
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + port +
                               "/user/adapter_login\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  TestServer login([&redirect](int connection) { TestServer::Answer(connection, redirect); });
  AccountSession state;
  FakeMovie movie;
  FakeMessages messages;
  FakeSettings settings;
  movie.variables = {{"userId", "tiko"}, {"passWord", "pw"}};
  AccountConfig config;
  config.loginServer = login.address();
  config.signSalt = "ABCDEFGHIJKLMNOPQ";
  CurlHttpGet http(Short());
  AccountClient(state, config, movie, messages, settings, http).OnLogin();
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(messages.shown, std::vector<std::string>{kNetworkFailureMessage});
  EXPECT_EQ(settings.values.count("userId"), 0u);
  EXPECT_EQ(targetRequests, 0);
}

// No account server at all (not started, or the course names a host that does not exist): the
// message says so instead of blaming the network.
TEST(AccountOverHttpTest, NoServerToConnectToIsNamedAsSuch) {
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refusing = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ::close(closed);  // nobody listens there now

  for (const std::string& host : std::vector<std::string>{refusing, "no-such-host.invalid"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(CurlHttpGet(Short()).Get("http://" + host + "/x").failure, HttpFailure::kUnreachable);
    AccountSession state;
    FakeMovie movie;
    FakeMessages messages;
    FakeSettings settings;
    movie.variables = {{"userId", "tiko"}, {"passWord", "pw"}};
    AccountConfig config;
    config.loginServer = host;
    config.accountServer = host;
    config.signSalt = "ABCDEFGHIJKLMNOPQ";
    CurlHttpGet http(Short());
    AccountClient client(state, config, movie, messages, settings, http);
    client.OnLogin();
    client.OnRegister();
    EXPECT_EQ(messages.shown, std::vector<std::string>(2, kServerUnreachableMessage));
    EXPECT_EQ(movie.calls, std::vector<std::string>(2, "loginok"));
  }
}

TEST(AccountOverHttpTest, UnreachableHostThenWorkingHost) {
  TestServer* self = nullptr;
  TestServer silent([&self](int connection) { self->Hold(connection); });
  self = &silent;
  TestServer closing([](int connection) { TestServer::ReadHead(connection); });
  TestServer good(
      [](int connection) { TestServer::Answer(connection, Http("200 OK", R"({"code":0,"msg":"ok"})")); });

  AccountSession state;
  FakeMovie movie;
  FakeMessages messages;
  FakeSettings settings;
  movie.variables = {{"userId", "tiko"}, {"passWord", "pw"}};
  CurlHttpGet http(Short());
  const std::string network = kNetworkFailureMessage;

  for (const TestServer* bad : {&silent, &closing}) {
    AccountConfig config;
    config.loginServer = bad->address();
    config.accountServer = bad->address();
    config.signSalt = "ABCDEFGHIJKLMNOPQ";
    AccountClient client(state, config, movie, messages, settings, http);
    client.OnLogin();
    client.OnRegister();
  }
  EXPECT_EQ(messages.shown, std::vector<std::string>(4, network));
  EXPECT_EQ(movie.calls, std::vector<std::string>(4, "loginok"));
  EXPECT_FALSE(state.loggedIn);

  AccountConfig config;
  config.loginServer = good.address();
  config.signSalt = "ABCDEFGHIJKLMNOPQ";
  AccountClient(state, config, movie, messages, settings, http).OnLogin();
  EXPECT_TRUE(state.loggedIn);
  EXPECT_EQ(settings.values["userId"], "tiko");
  EXPECT_EQ(messages.shown.size(), 4u);
}

}  // namespace
}  // namespace pelutiko
