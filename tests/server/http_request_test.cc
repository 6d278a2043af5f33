// The service's request reading, query decoding, log escaping and worker queue, without sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/http_request.h"
#include "server/http_server.h"
#include "server/log_text.h"
#include "server/query_text.h"
#include "server/worker_pool.h"

namespace pelutiko {
namespace {

using State = HeadParse::State;

// Each row feeds raw bytes to ParseRequestHead under the same tight limits and checks the
// resulting state. Only the fields that matter for that state are compared, so the others hold
// fillers: status is 0 unless the head is refused, and path is null unless it is complete.
TEST(HttpRequestTest, HeadsTable) {
  // At most 256 bytes of head and four headers: the row with four headers completes and the one
  // with five is refused with 431.
  const HttpLimits limits{256, 4};
  // The request line alone takes 5 + 300 + 11 = 316 bytes, so the 256-byte bound is passed before
  // any header and the status is 414, not the 431 given for oversized headers.
  const std::string longTarget = "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n";
  // 16 bytes of request line plus five headers of 8 bytes make 56, well under 256, so the header
  // count alone causes the refusal. Two rows use it, with and without the closing blank line, to
  // show that the fifth header is refused without waiting for the head to end.
  std::string manyHeaders = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 5; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  const struct {
    const char* name;
    // A std::string, not a C string, so that a row can carry a NUL. That row passes its length
    // explicitly: 16 + 3 + 1 + 4 = 24 bytes.
    std::string bytes;
    State state;
    int status;        // for refusals
    const char* path;  // for complete heads
    bool keepAlive;
  } cases[] = {
      {"plain GET", "GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", State::kComplete, 0, "/a/b", true},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: h\n\n", State::kComplete, 0, "/a", true},
      {"blank lines first", "\r\n\r\nGET /a HTTP/1.1\r\n\r\n", State::kComplete, 0, "/a", true},
      {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", State::kComplete, 0, "/", false},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", State::kComplete, 0, "/",
       true},
      {"Connection: close", "GET / HTTP/1.1\r\nConnection: foo, close\r\n\r\n", State::kComplete, 0, "/",
       false},
      {"Content-Length 0", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", State::kComplete, 0, "/", true},
      {"HEAD reads like GET", "HEAD /x HTTP/1.1\r\n\r\n", State::kComplete, 0, "/x", true},
      {"four headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", State::kComplete, 0, "/",
       true},
      {"head not finished", "GET / HTTP/1.1\r\nHost: h\r\n", State::kIncomplete, 0, nullptr, true},
      {"one byte", "G", State::kIncomplete, 0, nullptr, true},
      {"five headers", manyHeaders + "\r\n", State::kRefused, 431, nullptr, true},
      {"five headers, head not finished", manyHeaders, State::kRefused, 431, nullptr, true},
      {"head beyond the bound", "GET / HTTP/1.1\r\nX: " + std::string(300, 'x'), State::kRefused, 431,
       nullptr, true},
      {"request line beyond the bound", longTarget, State::kRefused, 414, nullptr, true},
      {"endless blank lines", std::string(400, '\n'), State::kRefused, 414, nullptr, true},
      {"body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", State::kRefused, 413, nullptr, true},
      {"chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::kRefused, 501, nullptr,
       true},
      {"bad length", "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::kRefused, 400, nullptr, true},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", State::kRefused, 505, nullptr, true},
      {"no version", "GET /\r\n\r\n", State::kRefused, 400, nullptr, true},
      {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", State::kRefused, 400, nullptr, true},
      {"raw byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", State::kRefused, 400, nullptr, true},
      {"bare CR inside a line", "GET / HTTP/1.1\r\nA: 1\rB: 2\r\n\r\n", State::kRefused, 400, nullptr, true},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", State::kRefused, 400, nullptr, true},
      {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n  more\r\n\r\n", State::kRefused, 400, nullptr, true},
      {"NUL in a header", std::string("GET / HTTP/1.1\r\nA: \0\r\n\r\n", 24), State::kRefused, 400, nullptr,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    const HeadParse parse = ParseRequestHead(c.bytes, limits, request);
    // A wrong state ends the whole test, so later rows are not tried; the checks below let the
    // loop go on.
    ASSERT_EQ(parse.state, c.state) << parse.reason;
    if (c.state == State::kRefused) {
      EXPECT_EQ(parse.status, c.status) << parse.reason;
    }
    if (c.state == State::kComplete) {
      EXPECT_EQ(request.Path(), c.path);
      EXPECT_EQ(request.keepAlive, c.keepAlive);
    }
  }
}

TEST(HttpRequestTest, PipelinedHeadsAreReadOneAtATime) {
  const std::string first = "GET /one?a=1 HTTP/1.1\r\n\r\n";
  const std::string second = "HEAD /two HTTP/1.1\r\nConnection: close\r\n\r\n";
  const std::string bytes = first + second + "GET /thr";
  // One object serves all three calls, so the second parse must overwrite what the first left:
  // keepAlive goes from true to false.
  HttpRequest request;
  HeadParse parse = ParseRequestHead(bytes, {}, request);
  ASSERT_EQ(parse.state, State::kComplete);
  // consumed covers the closing blank line and stops there, though more bytes follow: 25 here,
  // then 41, which puts the third head at offset 66.
  EXPECT_EQ(parse.consumed, first.size());
  EXPECT_EQ(request.target, "/one?a=1");
  EXPECT_EQ(request.Query(), "a=1");
  parse = ParseRequestHead(std::string_view(bytes).substr(first.size()), {}, request);
  ASSERT_EQ(parse.state, State::kComplete);
  EXPECT_EQ(parse.consumed, second.size());
  EXPECT_EQ(request.method, "HEAD");
  EXPECT_FALSE(request.keepAlive);
  EXPECT_EQ(ParseRequestHead(std::string_view(bytes).substr(first.size() + second.size()), {}, request).state,
            State::kIncomplete);
}

TEST(QueryTextTest, ValuesAsTheClientEncodesThem) {
  const std::string query = "account=%E5%B0%8F+%26%23x&password=abc&empty=&flag&account=second&bad=%zz%4";
  // The pair is split before it is decoded, so %26 yields an ampersand inside the value instead of
  // ending it. A plus becomes a space, and the first of two account pairs wins.
  EXPECT_EQ(QueryValue(query, "account"), "\xe5\xb0\x8f &#x");
  EXPECT_EQ(QueryValue(query, "password"), "abc");
  // An empty value, a name without an equals sign and a missing name all give the same empty
  // string, so a caller cannot tell them apart by the result.
  EXPECT_EQ(QueryValue(query, "empty"), "");
  EXPECT_EQ(QueryValue(query, "flag"), "");
  EXPECT_EQ(QueryValue(query, "missing"), "");
  // Malformed escapes, whether with wrong digits or cut short, stay in the value as they came.
  EXPECT_EQ(QueryValue(query, "bad"), "%zz%4");
  // Names are decoded too, after the split at the raw equals sign.
  EXPECT_EQ(QueryValue("a%3Db=1", "a=b"), "1");
  EXPECT_EQ(PercentDecode("%00%0d%0A"), std::string("\0\r\n", 3));
}

// Guards against forged log lines: a line break decoded from the request path used to reach the log.
TEST(LogTextTest, ClientBytesCannotBreakALine) {
  EXPECT_EQ(EscapeForLog("/QorKidsV21/logout.php"), "/QorKidsV21/logout.php");
  EXPECT_EQ(EscapeForLog("/a\r\nGET /forged 200"), "/a\\x0d\\x0aGET /forged 200");
  // The backslash is escaped as well, so a client that sends the literal text \x0a cannot pass it
  // off as an escaped line feed.
  EXPECT_EQ(EscapeForLog(std::string("\0\x1b\x7f\xff\\", 5)), "\\x00\\x1b\\x7f\\xff\\x5c");
}

TEST(HttpResponseTest, StatusLineHeadersAndBody) {
  // The first flag keeps the connection open and, when false, adds the Connection: close header;
  // the second leaves out the body.
  EXPECT_EQ(FormatHttpResponse({200, "0"}, true, false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\n0");
  EXPECT_EQ(FormatHttpResponse({405, ""}, false, true),
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nAllow: "
            "GET\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(FormatHttpResponse({200, "body"}, true, true).find("body"), std::string::npos);
}

TEST(WorkerPoolTest, QueueBeyondItsLimitIsRefusedAtOnce) {
  // Declared outside the pool's block, like the counter, because jobs use them by reference and
  // they must outlive the pool.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1, 2);
    std::atomic<bool> started{false};
    ASSERT_TRUE(pool.TrySubmit([&] {
      started = true;
      released.wait();
      ++ran;
    }));
    // Waits up to two seconds for the worker to take the blocking job. Until then that job could
    // still fill one of the two queue places, and the count of accepted jobs below would be off.
    for (int i = 0; i < 200 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started);
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
    EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }));
    release.set_value();
    for (int i = 0; i < 200 && ran < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A refusal lasts only while the queue is full: once three jobs have run, there is room again.
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
    for (int i = 0; i < 200 && ran < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The blocker, two queued jobs and the late one; the refused job must not have run.
  EXPECT_EQ(ran, 4);
}

// The lanes share the worker in turn, whatever waits in each; a job whose requester has gone takes
// no room in a full lane and never runs.
TEST(WorkerPoolTest, LanesTakeTurnsAndJobsNoLongerWantedAreDropped) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> ran;
  // The inner lambda copies name, since the parameter is gone once the factory returns, but refers
  // to the shared mutex and list.
  auto job = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  {
    // One worker and two lanes with two waiting places each.
    WorkerPool pool(1, 2, 2);
    std::atomic<bool> started{false};
    ASSERT_TRUE(pool.TrySubmit([&] {
      started = true;
      released.wait();
    }));
    for (int i = 0; i < 200 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started);
    std::atomic<bool> firstWanted{true};
    EXPECT_TRUE(pool.TrySubmit(
        job("r1"), [&] { return firstWanted.load(); }, 1));
    // An empty predicate means the job stays wanted.
    EXPECT_TRUE(pool.TrySubmit(job("r2"), {}, 1));
    EXPECT_FALSE(pool.TrySubmit(job("r3"), {}, 1));  // lane 1 is full
    firstWanted = false;                             // r1's client hung up
    // The same submission now succeeds because r1 gives up its place. The refused attempt left
    // nothing behind, so r3 runs once.
    EXPECT_TRUE(pool.TrySubmit(job("r3"), {}, 1));
    EXPECT_TRUE(pool.TrySubmit(job("s1"), {}, 0));
    // Acceptance does not promise a run: s2 is taken although its predicate is already false.
    EXPECT_TRUE(pool.TrySubmit(
        job("s2"), [] { return false; }, 0));
    release.set_value();
    for (int i = 0; i < 200; ++i) {
      {
        // The worker may be appending, so the size is read under the lock, which is released
        // before the sleep to let the worker go on.
        std::lock_guard lock(mutex);
        if (ran.size() >= 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Plain submission order would give r2, r3, s1; alternating lanes puts s1 between the two jobs
  // of lane 1. r1 and s2 are absent because they were no longer wanted.
  EXPECT_EQ(ran, (std::vector<std::string>{"r2", "s1", "r3"}));
}

}  // namespace
}  // namespace pelutiko
