#include "http/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/parser.hpp"
#include "own_answer.hpp"
#include "support/capture_stdout.hpp"
#include "support/client.hpp"
#include "support/http_server.hpp"

namespace {

using support::HttpServer;
using support::ParsedResponse;
using support::RawClient;

// A file of `size` bytes with a repeating pattern, removed with the fixture.
struct TempFile {
  explicit TempFile(std::size_t size) {
    char name[] = "/tmp/http_file_XXXXXX";
    fd = ::mkstemp(name);
    ::unlink(name);
    for (std::size_t i = 0; i < size; ++i) content.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(size));
  }
  ~TempFile() { ::close(fd); }
  int fd;
  std::string content;
};

TempFile& smallFile() {
  static TempFile f(10);
  return f;
}
TempFile& bigFile() {
  static TempFile f(300000);
  return f;
}
// 64 MiB of zeros: far more than the socket buffers hold, so that a client's leaving meets
// the send.
TempFile& hugeFile() {
  static TempFile f(0);
  static const int once = ::ftruncate(f.fd, 64 << 20);
  (void)once;
  return f;
}

// What a handler's last transfer came to, for the tests to wait for: whether it failed and how
// many bytes it moved before it ended.
struct Record {
  std::mutex mutex;
  bool done = false;
  bool failed = false;
  std::int64_t bytes = -1;

  void clear() {
    std::lock_guard lock(mutex);
    done = failed = false;
    bytes = -1;
  }
  void set(bool failure, std::int64_t moved) {
    std::lock_guard lock(mutex);
    done = true;
    failed = failure;
    bytes = moved;
  }
  // Waits a few seconds at most for the handler to set it.
  bool await() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (done) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};
// The last file copy of /file-counted: its failure and the bytes it sent.
Record& copyRecord() {
  static Record r;
  return r;
}
// The last body read of /body-counted: its failure and the bytes read before it.
Record& bodyRecord() {
  static Record r;
  return r;
}

// Reads the whole request body and gives it back (or the read error's text).
asio::awaitable<std::string> readAll(http::Request& req) {
  std::string out;
  char buf[5000];
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await req.body->read(buf, ec);
    if (ec) co_return "read error";
    if (n == 0) co_return out;
    out.append(buf, n);
  }
}

// Answers by path; each path shows one framing or connection rule.
asio::awaitable<void> testHandler(http::Request& req, http::ResponseWriter& w) {
  const std::string& p = req.path;
  std::int64_t copied = 0;
  if (p == "/short") {
    co_await w.write("hello");
  } else if (p == "/empty") {
  } else if (p == "/204") {
    w.writeHeader(204);
  } else if (p == "/304") {
    w.writeHeader(304);
  } else if (p == "/exact") {
    co_await w.write(std::string(2048, 'x'));
  } else if (p == "/big") {
    co_await w.write(std::string(2000, 'x'));
    co_await w.write(std::string(1000, 'y'));
  } else if (p == "/declared") {
    w.headers().set("Content-Length", "5000");
    co_await w.write(std::string(5000, 'z'));
  } else if (p == "/file-small") {
    co_await w.writeFile(smallFile().fd, 0, 10, copied);
  } else if (p == "/file-big") {
    w.headers().set("Content-Length", std::to_string(bigFile().content.size() - 5));
    co_await w.write("ab");
    co_await w.writeFile(bigFile().fd, 2, static_cast<std::int64_t>(bigFile().content.size()) - 7,
                         copied);
  } else if (p == "/file-mid") {
    w.headers().set("Content-Length", "4000");
    co_await w.writeFile(bigFile().fd, 0, 4000, copied);
  } else if (p == "/file-huge") {
    w.headers().set("Content-Length", std::to_string(64 << 20));
    co_await w.writeFile(hugeFile().fd, 0, 64 << 20, copied);
  } else if (p == "/file-counted") {
    w.headers().set("Content-Length", std::to_string(64 << 20));
    std::int64_t written = -1;
    std::error_code ec = co_await w.writeFile(hugeFile().fd, 0, 64 << 20, written);
    copyRecord().set(static_cast<bool>(ec), written);
  } else if (p == "/body-counted") {
    std::string body;
    std::error_code ec;
    char buf[5000];
    for (;;) {
      std::size_t n = co_await req.body->read(buf, ec);
      if (n == 0) break;
      body.append(buf, n);
    }
    bodyRecord().set(static_cast<bool>(ec), static_cast<std::int64_t>(body.size()));
    if (ec) body = "read error";
    co_await w.write(body);
  } else if (p == "/file-chunked") {
    co_await w.writeFile(bigFile().fd, 0, static_cast<std::int64_t>(bigFile().content.size()),
                         copied);
  } else if (p == "/controls") {
    std::string all = "<";
    for (int b = 0; b < 0x20; ++b) all += static_cast<char>(b);
    all += "\x7f>";
    w.headers().set("X-Controls", all);
    w.headers().set("X-Fine", "a\tb \x80\xff~");
  } else if (p == "/inject") {
    w.headers().set("X-Value", "a\r\nSet-Cookie: x=1");
    w.headers().set("Bad Name", "v");
    w.headers().set("Transfer-Encoding", "gzip");
  } else if (p == "/close") {
    w.headers().set("Connection", "close");
    co_await w.write("bye");
  } else if (p == "/echo") {
    w.headers().set("X-Method", req.method);
    std::string body = co_await readAll(req);
    co_await w.write(body);
  } else if (p == "/thread") {
    std::ostringstream id;
    id << std::this_thread::get_id();
    co_await w.write(id.str());
  } else if (p == "/peer") {
    co_await w.write(req.peer.address().to_string());
  } else if (p == "/throw") {
    co_await w.write("partial");
    throw std::runtime_error("boom");
  } else if (p == "/slow") {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(800));
    co_await t.async_wait(asio::use_awaitable);
    co_await w.write("slow");
  } else {
    w.writeHeader(404);
    co_await w.write(req.method + " " + req.target);
  }
}

http::Handler handler() {
  return [](http::Request& r, http::ResponseWriter& w) { return testHandler(r, w); };
}

class ServerTest : public ::testing::Test {
 protected:
  HttpServer server{handler()};
};

TEST_F(ServerTest, FramesAnswers) {
  struct Case {
    const char* request;
    std::string statusLine;
    std::optional<std::string> contentLength;
    bool chunked;
    std::string body;
  };
  const std::string x2048(2048, 'x');
  const std::string big = std::string(2000, 'x') + std::string(1000, 'y');
  const std::string& file = bigFile().content;
  const Case cases[] = {
      {"GET /short HTTP/1.1", "HTTP/1.1 200 OK", "5", false, "hello"},
      {"GET /empty HTTP/1.1", "HTTP/1.1 200 OK", "0", false, ""},
      {"HEAD /short HTTP/1.1", "HTTP/1.1 200 OK", "5", false, ""},
      {"HEAD /empty HTTP/1.1", "HTTP/1.1 200 OK", std::nullopt, false, ""},
      {"HEAD /big HTTP/1.1", "HTTP/1.1 200 OK", std::nullopt, false, ""},
      {"HEAD /declared HTTP/1.1", "HTTP/1.1 200 OK", "5000", false, ""},
      {"GET /204 HTTP/1.1", "HTTP/1.1 204 No Content", std::nullopt, false, ""},
      {"GET /304 HTTP/1.1", "HTTP/1.1 304 Not Modified", std::nullopt, false, ""},
      {"GET /exact HTTP/1.1", "HTTP/1.1 200 OK", "2048", false, x2048},
      {"GET /big HTTP/1.1", "HTTP/1.1 200 OK", std::nullopt, true, big},
      {"GET /declared HTTP/1.1", "HTTP/1.1 200 OK", "5000", false, std::string(5000, 'z')},
      {"GET /file-small HTTP/1.1", "HTTP/1.1 200 OK", "10", false, "abcdefghij"},
      {"GET /file-big HTTP/1.1", "HTTP/1.1 200 OK", std::to_string(file.size() - 5), false,
       "ab" + file.substr(2, file.size() - 7)},
      {"GET /file-chunked HTTP/1.1", "HTTP/1.1 200 OK", std::nullopt, true, file},
      {"GET /nothing?q HTTP/1.1", "HTTP/1.1 404 Not Found", "14", false, "GET /nothing?q"},
  };
  RawClient c(server.port());
  for (const Case& k : cases) {
    c.send(std::string(k.request) + "\r\nHost: t\r\n\r\n");
    std::optional<ParsedResponse> a =
        c.readResponse(std::string_view(k.request).starts_with("HEAD"));
    ASSERT_TRUE(a) << k.request;
    EXPECT_EQ(a->statusLine(), k.statusLine) << k.request;
    EXPECT_EQ(a->header("Content-Length"), k.contentLength) << k.request;
    EXPECT_EQ(a->chunked, k.chunked) << k.request;
    EXPECT_EQ(a->body, k.body) << k.request;
    EXPECT_TRUE(a->header("Date")) << k.request;
    EXPECT_FALSE(a->header("Server")) << k.request;
    EXPECT_FALSE(a->header("Connection")) << k.request;
  }
  EXPECT_FALSE(c.closedByPeer(std::chrono::milliseconds(50)));
}

// With no-delay on, a head sent on its own is a segment of its own: the client would wake for
// it and again for the file. The head waits in the socket for the file's first bytes instead.
TEST_F(ServerTest, FileAnswerLeavesWithItsHeadInOneSegment) {
  RawClient c(server.port());
  ASSERT_EQ(c.dataSegmentsIn(), 0);
  c.send("GET /file-mid HTTP/1.1\r\nHost: t\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, bigFile().content.substr(0, 4000));
  EXPECT_EQ(c.dataSegmentsIn(), 1);
  // Nothing waits for a body on an answer without one.
  c.send("HEAD /file-mid HTTP/1.1\r\nHost: t\r\n\r\n");
  a = c.readResponse(true);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header("Content-Length"), "4000");
  EXPECT_EQ(c.dataSegmentsIn(), 2);
}

TEST_F(ServerTest, HandlerHeadersCannotBreakTheFraming) {
  RawClient c(server.port());
  c.send("GET /inject HTTP/1.1\r\nHost: t\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header("X-Value"), "a  Set-Cookie: x=1");
  EXPECT_FALSE(a->header("Set-Cookie"));
  EXPECT_FALSE(a->header("Bad Name"));
  EXPECT_FALSE(a->header("Transfer-Encoding"));
  EXPECT_EQ(a->header("Content-Length"), "0");
}

// Every control byte but the tab would let a value end early or be read differently by the
// next hop: each goes out as a space, while other bytes stay as they are.
TEST_F(ServerTest, ControlBytesInHeaderValuesGoOutAsSpaces) {
  RawClient c(server.port());
  c.send("GET /controls HTTP/1.1\r\nHost: t\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  std::string spaces = "<" + std::string(9, ' ') + "\t" + std::string(22, ' ') + " >";
  EXPECT_NE(a->raw.find("\r\nX-Controls: " + spaces + "\r\n"), std::string::npos) << a->raw;
  EXPECT_NE(a->raw.find("\r\nX-Fine: a\tb \x80\xff~\r\n"), std::string::npos) << a->raw;
  std::string head = a->raw.substr(0, a->raw.find("\r\n\r\n"));
  EXPECT_EQ(std::count_if(head.begin(), head.end(),
                          [](char ch) {
                            unsigned char b = static_cast<unsigned char>(ch);
                            return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7f;
                          }),
            0);
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 4);  // status line and three fields
}

TEST_F(ServerTest, Http10LongBodyEndsWithTheConnection) {
  RawClient c(server.port());
  c.send("GET /big HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->statusLine(), "HTTP/1.0 200 OK");
  EXPECT_FALSE(a->header("Content-Length"));
  EXPECT_FALSE(a->header("Transfer-Encoding"));
  EXPECT_EQ(a->header("Connection"), "close");
  EXPECT_EQ(a->body, std::string(2000, 'x') + std::string(1000, 'y'));
}

TEST_F(ServerTest, KeepAliveRules) {
  struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> connection;  // the answer's Connection header
    bool kept;
  };
  const Case cases[] = {
      {"1.1 default", "GET /short HTTP/1.1\r\nHost: t\r\n\r\n", std::nullopt, true},
      {"1.1 client close", "GET /short HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "close",
       false},
      {"1.1 handler close", "GET /close HTTP/1.1\r\nHost: t\r\n\r\n", "close", false},
      {"1.0 default", "GET /short HTTP/1.0\r\n\r\n", std::nullopt, false},
      {"1.0 keep-alive", "GET /short HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive",
       true},
      {"1.0 without host routed", "GET /short HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "keep-alive", true},
  };
  for (const Case& k : cases) {
    RawClient c(server.port());
    c.send(k.request);
    std::optional<ParsedResponse> a = c.readResponse();
    ASSERT_TRUE(a) << k.name;
    EXPECT_EQ(a->header("Connection"), k.connection) << k.name;
    if (k.kept) {
      c.send(k.request);
      EXPECT_TRUE(c.readResponse()) << k.name;
    } else {
      EXPECT_TRUE(c.closedByPeer()) << k.name;
    }
  }
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrder) {
  RawClient c(server.port());
  c.send(
      "GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"
      "GET /a HTTP/1.1\r\nHost: t\r\n\r\n"
      "GET /b HTTP/1.1\r\nHost: t\r\n\r\n");
  for (const char* body : {"slow", "abc", "GET /a", "GET /b"}) {
    std::optional<ParsedResponse> a = c.readResponse();
    ASSERT_TRUE(a) << body;
    EXPECT_EQ(a->body, body);
  }
}

TEST_F(ServerTest, OptionsStarIsAnsweredByTheServerAndKeepsTheConnection) {
  RawClient c(server.port());
  c.send("OPTIONS * HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nabcd");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->statusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(a->header("Content-Length"), "0");
  EXPECT_EQ(a->headers.size(), 2u);  // Content-Length and Date
  EXPECT_EQ(a->body, "");
  c.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
  a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello");
}

TEST_F(ServerTest, OwnAnswersCloseTheConnection) {
  using owntest::answer;
  struct Case {
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", answer(400, "Bad Request", "missing required Host header")},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", answer(400, "Bad Request")},
      {"GET / HTTP/3.0\r\nHost: t\r\n\r\n",
       answer(505, "HTTP Version Not Supported", "unsupported protocol version")},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
       owntest::answerWithBody(501, "Not Implemented", "Unsupported transfer encoding")},
  };
  for (const Case& k : cases) {
    RawClient c(server.port());
    c.send(k.request);
    EXPECT_EQ(c.readAll(), k.answer) << k.request;
  }
}

TEST_F(ServerTest, HugeHeadGets431) {
  RawClient c(server.port());
  std::string head = "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(http::kMaxHeadBytes, 'a');
  c.send(head);
  EXPECT_EQ(c.readAll(), owntest::answer(431, "Request Header Fields Too Large"));
}

TEST_F(ServerTest, HeadJustWithinTheLimitIsServed) {
  RawClient c(server.port());
  std::string start = "GET /short HTTP/1.1\r\nHost: t\r\nX-Big: ";
  std::string head = start + std::string(http::kMaxHeadBytes - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(head.size(), http::kMaxHeadBytes);
  c.send(head);
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello");
}

TEST_F(ServerTest, UnknownExpectationGets417AndCloses) {
  RawClient c(server.port());
  c.send("PUT /echo HTTP/1.1\r\nHost: t\r\nExpect: something\r\nContent-Length: 3\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->statusLine(), "HTTP/1.1 417 Expectation Failed");
  EXPECT_EQ(a->header("Connection"), "close");
  EXPECT_EQ(a->header("Content-Length"), "0");
  EXPECT_FALSE(a->header("X-Method"));  // no handler ran
  EXPECT_TRUE(c.closedByPeer());
}

// The server's own framed answers that end the connection say so, whatever the version.
TEST_F(ServerTest, OwnAnswersThatCloseSayConnectionCloseOnBothVersions) {
  struct Case {
    const char* name;
    std::string request;
    std::string statusLine;
  };
  const Case cases[] = {
      {"417 to 1.0", "GET /nothing HTTP/1.0\r\nExpect: foo\r\n\r\n",
       "HTTP/1.0 417 Expectation Failed"},
      {"417 to 1.0 keep-alive",
       "GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\nExpect: foo\r\n\r\n",
       "HTTP/1.0 417 Expectation Failed"},
      {"417 to 1.1", "GET /nothing HTTP/1.1\r\nHost: t\r\nExpect: foo\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed"},
      {"OPTIONS * to 1.1 with close", "OPTIONS * HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK"},
  };
  for (const Case& k : cases) {
    RawClient c(server.port());
    c.send(k.request);
    std::optional<ParsedResponse> a = c.readResponse();
    ASSERT_TRUE(a) << k.name;
    EXPECT_EQ(a->statusLine(), k.statusLine) << k.name;
    EXPECT_EQ(a->header("Connection"), "close") << k.name;
    EXPECT_EQ(a->header("Content-Length"), "0") << k.name;
    EXPECT_TRUE(a->header("Date")) << k.name;
    EXPECT_EQ(a->headers.size(), 3u) << k.name;
    EXPECT_TRUE(c.closedByPeer()) << k.name;
  }
  // OPTIONS * ends an HTTP/1.0 connection by the version's own rule, as every other answer
  // does, with no header saying so.
  RawClient c(server.port());
  c.send("OPTIONS * HTTP/1.0\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->statusLine(), "HTTP/1.0 200 OK");
  EXPECT_FALSE(a->header("Connection"));
  EXPECT_EQ(a->headers.size(), 2u);
  EXPECT_TRUE(c.closedByPeer());
}

// On HTTP/1.0 Transfer-Encoding is no framing, but a hop that reads it as one would see other
// requests in the bytes: the connection ends after the answer.
TEST_F(ServerTest, Http10TransferEncodingClosesAfterTheAnswer) {
  const std::string requests[] = {
      "POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "GET /smuggled HTTP/1.0\r\n\r\n",
      "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
      "Content-Length: 3\r\n\r\nabcGET /smuggled HTTP/1.0\r\n\r\n",
  };
  for (const std::string& request : requests) {
    RawClient c(server.port());
    c.send(request);
    std::string all = c.readAll();
    EXPECT_TRUE(all.starts_with("HTTP/1.0 ")) << all;
    EXPECT_EQ(all.find("HTTP/1.0 ", 1), std::string::npos) << all;  // one answer only
    EXPECT_EQ(all.find("smuggled"), std::string::npos) << all;
    EXPECT_NE(all.find("\r\nConnection: close\r\n"), std::string::npos) << all;
  }
}

TEST_F(ServerTest, ContinueIsSentAtTheFirstRead) {
  RawClient c(server.port());
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(c.readBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hello");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello");
  // A handler that does not read gets no interim answer; the body never sent, the
  // connection cannot be reused.
  c.send("POST /short HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->statusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(a->header("Connection"), "close");
}

TEST_F(ServerTest, ChunkedRequestBody) {
  RawClient c(server.port());
  c.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello world");
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "read error");
  EXPECT_EQ(a->header("Connection"), "close");
}

TEST_F(ServerTest, UnreadBodyIsDiscardedBelowTheLimit) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    bool kept;
  };
  auto chunked = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; i += 4096) out += "1000\r\n" + std::string(4096, 'c') + "\r\n";
    return out + "0\r\n\r\n";
  };
  const Case cases[] = {
      {"length below", "POST /short HTTP/1.1\r\nHost: t\r\nContent-Length: 262143\r\n\r\n",
       std::string(262143, 'b'), true},
      {"length at the limit", "POST /short HTTP/1.1\r\nHost: t\r\nContent-Length: 262144\r\n\r\n",
       std::string(262144, 'b'), false},
      {"chunked below", "POST /short HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked(4096 * 10), true},
      {"chunked over", "POST /short HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked(4096 * 70), false},
  };
  for (const Case& k : cases) {
    RawClient c(server.port());
    std::thread sender([&] { c.send(k.head + k.body); });
    std::optional<ParsedResponse> a = c.readResponse();
    sender.join();
    ASSERT_TRUE(a) << k.name;
    EXPECT_EQ(a->body, "hello") << k.name;
    if (k.kept) {
      EXPECT_FALSE(a->header("Connection")) << k.name;
      c.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
      EXPECT_TRUE(c.readResponse()) << k.name;
    } else {
      EXPECT_EQ(a->header("Connection"), "close") << k.name;
      EXPECT_TRUE(c.closedByPeer()) << k.name;
    }
  }
}

// A chunked body as `data` bytes in chunks of `chunk` bytes, each size line carrying `ext`
// after the size; then the last chunk and `trailer`.
std::string chunkedBody(std::size_t data, std::size_t chunk, const std::string& ext = "",
                        const std::string& trailer = "") {
  std::string out;
  char size[24];
  for (std::size_t done = 0; done < data; done += chunk) {
    std::size_t n = std::min(chunk, data - done);
    auto [end, e] = std::to_chars(size, size + sizeof size, n, 16);
    out.append(size, end);
    out += ext + "\r\n" + std::string(n, 'c') + "\r\n";
  }
  return out + "0\r\n" + trailer + "\r\n";
}

// The rest of an unread chunked body counts its data and whatever framing goes beyond a bare
// size line (extensions, padding zeros, trailer fields): under 256 KiB it is thrown away and
// the connection kept, from 256 KiB on the connection ends, whatever the chunk sizes.
TEST_F(ServerTest, UnreadChunkedBodyLimitIsExact) {
  struct Case {
    const char* name;
    std::string body;
    bool kept;
  };
  const std::string ext4000 = ";" + std::string(3999, 'e');  // 4,000 counted bytes
  std::string trailer;
  for (int i = 0; i < 10; ++i) trailer += "X-T: " + std::string(3995, 't') + "\r\n";
  std::string zeros;  // a 1-byte chunk behind 4,000 padding zeros (3,985 counted), 70 times
  for (int i = 0; i < 70; ++i) zeros += std::string(4000, '0') + "1\r\nz\r\n";
  zeros += "0\r\n\r\n";
  // `data` bytes in 1000-byte chunks, then a 1-byte chunk with 4,000 bytes of extension.
  auto extensionLast = [&](std::size_t data) {
    std::string body = chunkedBody(data, 1000);
    body.resize(body.size() - 5);  // the last chunk comes after the extended one
    return body + "1" + ext4000 + "\r\nc\r\n0\r\n\r\n";
  };
  const Case cases[] = {
      {"1000-byte chunks below", chunkedBody(262143, 1000), true},
      {"1000-byte chunks at", chunkedBody(262144, 1000), false},
      {"1000-byte chunks over", chunkedBody(262145, 1000), false},
      {"1-byte chunks below", chunkedBody(262143, 1), true},
      {"1-byte chunks at", chunkedBody(262144, 1), false},
      {"1-byte chunks over", chunkedBody(262145, 1), false},
      {"one chunk at", chunkedBody(262144, 262144), false},
      {"extensions below", chunkedBody(65, 1, ext4000), true},  // 65 + 260,000
      {"extensions over", chunkedBody(66, 1, ext4000), false},  // 66 + 264,000
      {"extension just below", extensionLast(258142), true},    // 262,143 counted
      {"extension at", extensionLast(258143), false},           // 262,144 counted
      {"trailer pushes it over", chunkedBody(230000, 1000, "", trailer), false},
      {"padding zeros count", zeros, false},
      {"size line over 4 KiB", "1;" + std::string(4095, 'e') + "\r\nz\r\n0\r\n\r\n", false},
  };
  for (const Case& k : cases) {
    RawClient c(server.port());
    std::string head = "POST /short HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::thread sender([&] { c.send(head + k.body); });
    std::optional<ParsedResponse> a = c.readResponse();
    ASSERT_TRUE(a) << k.name;
    EXPECT_EQ(a->body, "hello") << k.name;
    if (k.kept) {
      sender.join();
      EXPECT_FALSE(a->header("Connection")) << k.name;
      c.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
      EXPECT_TRUE(c.readResponse()) << k.name;
    } else {
      EXPECT_EQ(a->header("Connection"), "close") << k.name;
      EXPECT_TRUE(c.closedByPeer()) << k.name;
      sender.join();
    }
  }
}

// A file copy that the client cuts off still reports the bytes it sent, so that the request
// log can show them.
TEST_F(ServerTest, ACutOffFileCopyReportsTheBytesSent) {
  copyRecord().clear();
  RawClient c(server.port());
  c.send("GET /file-counted HTTP/1.1\r\nHost: t\r\n\r\n");
  constexpr std::size_t kRead = 4 << 20;
  EXPECT_EQ(c.readBytes(kRead).size(), kRead);
  c.reset();
  ASSERT_TRUE(copyRecord().await());
  std::lock_guard lock(copyRecord().mutex);
  EXPECT_TRUE(copyRecord().failed);
  EXPECT_GE(copyRecord().bytes, static_cast<std::int64_t>(kRead));
  EXPECT_LT(copyRecord().bytes, std::int64_t{64} << 20);
}

// A client that sends less of a Content-Length body than it declared and then ends its side of
// the connection or drops it: the handler's read fails at the cut instead of waiting, after the
// bytes that came; the server closes the connection after what answer it can still send,
// writes no message of its own, and goes on serving.
TEST_F(ServerTest, ContentLengthBodyCutShortByTheClient) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "end of stream");
    bodyRecord().clear();
    std::string out;
    {
      support::CaptureStdout capture;
      RawClient c(server.port());
      c.send("POST /body-counted HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabcd");
      if (reset) {
        c.reset();
      } else {
        c.shutdownWrite();
        std::optional<ParsedResponse> a = c.readResponse();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
        EXPECT_EQ(a->body, "read error");
        EXPECT_EQ(a->header("Connection"), "close");
        EXPECT_TRUE(c.closedByPeer());
      }
      ASSERT_TRUE(bodyRecord().await());
      out = capture.current();
    }
    {
      std::lock_guard lock(bodyRecord().mutex);
      EXPECT_TRUE(bodyRecord().failed);
      EXPECT_EQ(bodyRecord().bytes, 4);
    }
    EXPECT_EQ(out, "");
    RawClient next(server.port());
    next.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
    std::optional<ParsedResponse> a = next.readResponse();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "hello");
  }
}

TEST_F(ServerTest, ThrowingHandlerIsLoggedAndOnlyItsConnectionCloses) {
  RawClient other(server.port());
  other.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(other.readResponse());
  std::string out;
  {
    support::CaptureStdout capture;
    RawClient c(server.port());
    c.send("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(c.readAll(), "");  // nothing of the answer goes out
    out = capture.current();
  }
  std::string start = "test: http: panic serving 127.0.0.1:";
  ASSERT_TRUE(out.starts_with(start)) << out;
  std::size_t boom = out.find(": boom\n");
  ASSERT_NE(boom, std::string::npos) << out;
  EXPECT_GT(out.size(), boom + 7);  // a stack trace follows
  EXPECT_EQ(out.back(), '\n');
  other.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(other.readResponse());
}

TEST_F(ServerTest, SlowHandlerDelaysOnlyItsOwnConnection) {
  RawClient slow(server.port());
  RawClient fast(server.port());
  slow.send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
  fast.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(fast.readResponse());
  EXPECT_FALSE(slow.readable());
  std::optional<ParsedResponse> a = slow.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "slow");
}

// A client whose pipelined requests keep the thread busy still lets the thread's other
// connections have their turn before all of its requests are answered.
TEST(Server, PipeliningClientDoesNotHoldTheThread) {
  constexpr int kPipelined = 100;
  std::mutex mutex;
  std::vector<std::string> order;  // the paths in the order they were served
  std::promise<void> gateReached, gateOpen;
  std::shared_future<void> open = gateOpen.get_future().share();
  HttpServer server(
      [&](http::Request& req, http::ResponseWriter& w) -> asio::awaitable<void> {
        if (req.path == "/gate") {
          // Holds the only thread until both clients' requests are waiting in the kernel.
          gateReached.set_value();
          open.wait();
        } else {
          std::lock_guard lock(mutex);
          order.push_back(req.path);
        }
        return [](http::ResponseWriter& w) -> asio::awaitable<void> { co_await w.write("ok"); }(w);
      },
      "127.0.0.1:0", 1);
  RawClient busy(server.port()), other(server.port()), gate(server.port());
  for (RawClient* c : {&busy, &other}) {  // both accepted and idle before the gate closes
    c->send("GET /warm HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(c->readResponse());
  }
  gate.send("GET /gate HTTP/1.1\r\nHost: t\r\n\r\n");
  gateReached.get_future().wait();
  std::string burst;
  for (int i = 0; i < kPipelined; ++i) burst += "GET /busy HTTP/1.1\r\nHost: t\r\n\r\n";
  busy.send(burst);
  other.send("GET /other HTTP/1.1\r\nHost: t\r\n\r\n");
  gateOpen.set_value();
  ASSERT_TRUE(other.readResponse());
  for (int i = 0; i < kPipelined; ++i) ASSERT_TRUE(busy.readResponse()) << i;
  std::lock_guard lock(mutex);
  auto at = std::find(order.begin(), order.end(), "/other");
  ASSERT_NE(at, order.end());
  EXPECT_LT(at - order.begin(), 2 + kPipelined / 2);
}

TEST_F(ServerTest, ClientLeavingDuringAFileDoesNotEndTheProcess) {
  {
    RawClient c(server.port());
    c.send("GET /file-huge HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(c.readBytes(9), "HTTP/1.1 ");
  }  // closed with unread bytes: the server's next send meets a reset
  RawClient next(server.port());
  next.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
  std::optional<ParsedResponse> a = next.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello");
}

TEST_F(ServerTest, IdleConnectionStaysOpen) {
  RawClient c(server.port());
  c.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(c.readResponse());
  EXPECT_FALSE(c.closedByPeer(std::chrono::milliseconds(2000)));
  c.send("GET /short HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(c.readResponse());
}

TEST(Server, DualStackListenerGivesUnmappedPeers) {
  HttpServer server(handler(), ":0");
  EXPECT_EQ(server.server().localAddressText(), "[::]:" + std::to_string(server.port()));
  RawClient c(server.port());
  c.send("GET /peer HTTP/1.1\r\nHost: t\r\n\r\n");
  std::optional<ParsedResponse> a = c.readResponse();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "127.0.0.1");
}

TEST(Server, ListenFailureText) {
  HttpServer first(handler());
  asio::io_context io;
  http::MessageLogger log("test");
  http::Server second(io.get_executor(), handler(), log);
  std::string err;
  std::string address = "127.0.0.1:" + std::to_string(first.port());
  EXPECT_FALSE(second.listen(address, err));
  EXPECT_EQ(err, "listen tcp " + address + ": bind: address already in use");
  EXPECT_FALSE(second.listen("127.0.0.1:x", err));
  EXPECT_TRUE(err.starts_with("listen tcp 127.0.0.1:x: ")) << err;
}

TEST(Server, SpreadsConnectionsOverExecutors) {
  asio::io_context acceptIo, a(1), b(1);
  http::MessageLogger log("test");
  http::Server server(acceptIo.get_executor(), handler(), log);
  server.setConnectionExecutors({a.get_executor(), b.get_executor()});
  std::string err;
  ASSERT_TRUE(server.listen("127.0.0.1:0", err)) << err;
  asio::co_spawn(acceptIo, server.serve(), asio::detached);
  auto guardA = asio::make_work_guard(a);
  auto guardB = asio::make_work_guard(b);
  std::thread ta([&] { a.run(); }), tb([&] { b.run(); }), tc([&] { acceptIo.run(); });
  std::string ids[2];
  for (std::string& id : ids) {
    RawClient c(server.localPort());
    c.send("GET /thread HTTP/1.1\r\nHost: t\r\n\r\n");
    std::optional<ParsedResponse> answer = c.readResponse();
    ASSERT_TRUE(answer);
    id = answer->body;
  }
  acceptIo.stop();
  a.stop();
  b.stop();
  ta.join();
  tb.join();
  tc.join();
  EXPECT_NE(ids[0], ids[1]);
}

// A connection whose keep-alive cannot be switched on is dropped, and that counts as a failed
// accept; this one is no temporary failure, so serving ends with it.
TEST(Server, KeepAliveFailureCountsAsAFailedAccept) {
  asio::io_context io;
  http::MessageLogger log("test");
  http::Server server(io.get_executor(), handler(), log);
  std::string err;
  ASSERT_TRUE(server.listen("127.0.0.1:0", err)) << err;
  int datagram = -1;
  server.setAcceptFunction([&](asio::ip::tcp::socket& socket) -> asio::awaitable<std::error_code> {
    // A datagram socket has no TCP keep-alive timings.
    datagram = ::socket(AF_INET, SOCK_DGRAM, 0);
    socket.assign(asio::ip::tcp::v4(), datagram);
    return []() -> asio::awaitable<std::error_code> { co_return std::error_code(); }();
  });
  std::string result;
  asio::co_spawn(io, server.serve(), [&](std::exception_ptr, std::string text) { result = text; });
  io.run();
  EXPECT_TRUE(result.starts_with("accept tcp " + server.localAddressText() + ": setsockopt: "))
      << result;
  EXPECT_EQ(::fcntl(datagram, F_GETFD), -1);  // closed
}

// The accept loop's back-off, through the seams: no real waits, injected failures.
TEST(Server, AcceptBackOff) {
  asio::io_context io;
  http::MessageLogger log("pfx");
  http::Server server(io.get_executor(), handler(), log);
  std::string err;
  ASSERT_TRUE(server.listen("127.0.0.1:0", err)) << err;
  // Failures: 10 temporary, one success, 2 temporary, then one that ends serving.
  std::vector<int> script(10, EMFILE);
  script.push_back(0);
  script.push_back(ECONNABORTED);
  script.push_back(ENFILE);
  script.push_back(EBADF);
  std::size_t next = 0;
  std::vector<long> waits;
  server.setAcceptFunction([&](asio::ip::tcp::socket&) -> asio::awaitable<std::error_code> {
    int e = script.at(next++);
    return [](int code) -> asio::awaitable<std::error_code> {
      co_return code ? std::error_code(code, std::system_category()) : std::error_code();
    }(e);
  });
  server.setSleepFunction([&](std::chrono::milliseconds wait) -> asio::awaitable<void> {
    waits.push_back(static_cast<long>(wait.count()));
    return []() -> asio::awaitable<void> { co_return; }();
  });
  std::string result;
  std::string out;
  {
    support::CaptureStdout capture;
    asio::co_spawn(io, server.serve(),
                   [&](std::exception_ptr, std::string text) { result = text; });
    io.run();
    out = capture.current();
  }
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000, 5, 10}));
  std::string bound = server.localAddressText();
  EXPECT_EQ(result, "accept tcp " + bound + ": accept4: bad file descriptor");
  std::string first = "pfx: http: Accept error: accept tcp " + bound +
                      ": accept4: too many open files; retrying in 5ms\n";
  EXPECT_TRUE(out.starts_with(first)) << out;
  EXPECT_NE(out.find("too many open files; retrying in 640ms\n"), std::string::npos);
  EXPECT_NE(out.find("too many open files; retrying in 1s\n"), std::string::npos);
  EXPECT_NE(out.find("software caused connection abort; retrying in 5ms\n"), std::string::npos)
      << out;
}

// Descriptors really running out: the failure the socket layer reports for it is retried, and
// the connection waiting in the backlog is served once a descriptor is free again. Also from a
// cold start, where the connection's event loop has run nothing yet and needs descriptors of
// its own: made with the listener, or, for loops handed over after it, retried like a failed
// accept.
TEST(Server, RealDescriptorExhaustionIsRetried) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers probe memory through a pipe of their own, so with no descriptor free they
  // report every virtual call as a bad object.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  enum class Loop { kAccepting, kColdBeforeListen, kColdAfterListen };
  for (Loop loop : {Loop::kAccepting, Loop::kColdBeforeListen, Loop::kColdAfterListen}) {
    SCOPED_TRACE(static_cast<int>(loop));
    asio::io_context io;
    asio::io_context connections(1);  // untouched until the server uses it
    auto guard = asio::make_work_guard(connections);
    std::thread connectionThread([&] { connections.run(); });
    http::MessageLogger log("pfx");
    http::Server server(io.get_executor(), handler(), log);
    if (loop == Loop::kColdBeforeListen)
      server.setConnectionExecutors({connections.get_executor()});
    std::string err;
    ASSERT_TRUE(server.listen("127.0.0.1:0", err)) << err;
    if (loop == Loop::kColdAfterListen) server.setConnectionExecutors({connections.get_executor()});
    RawClient client(server.localPort());
    client.send("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    auto capture = std::make_unique<support::CaptureStdout>();

    // Take every free descriptor below a lowered limit, so that accepting fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers{::open("/dev/null", O_RDONLY)};
    ASSERT_GE(fillers[0], 0);
    for (int fd; (fd = ::dup(fillers[0])) >= 0;) fillers.push_back(fd);
    auto giveBack = [&] {
      for (int fd : fillers) ::close(fd);
      fillers.clear();
      ::setrlimit(RLIMIT_NOFILE, &saved);
    };

    std::vector<long> waits;
    server.setSleepFunction([&](std::chrono::milliseconds wait) -> asio::awaitable<void> {
      waits.push_back(static_cast<long>(wait.count()));
      if (waits.size() == 2) giveBack();
      return []() -> asio::awaitable<void> { co_return; }();
    });
    std::string result = "still serving";
    bool threw = false;
    std::optional<ParsedResponse> answer;
    asio::co_spawn(io, server.serve(), [&](std::exception_ptr e, std::string text) {
      threw = e != nullptr;
      result = text;
      io.stop();  // the served connection stays open
    });
    std::thread reader([&] {
      answer = client.readResponse();
      asio::post(io, [&] { server.stop(); });
    });
    io.run_for(std::chrono::seconds(10));
    reader.join();
    giveBack();
    std::string out = capture->current();
    capture.reset();
    connections.stop();
    connectionThread.join();

    EXPECT_FALSE(threw);
    EXPECT_EQ(result, "");  // ended by stop(), not by the failure
    EXPECT_EQ(waits, (std::vector<long>{5, 10}));
    std::string first = "pfx: http: Accept error: accept tcp " + server.localAddressText() + ": ";
    EXPECT_TRUE(out.starts_with(first)) << out;
    if (loop != Loop::kColdAfterListen)
      EXPECT_TRUE(out.starts_with(first + "accept4: too many open files; retrying in 5ms\n"))
          << out;
    else
      EXPECT_NE(out.find(": too many open files; retrying in 5ms\n"), std::string::npos) << out;
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->statusLine().starts_with("HTTP/1.1 200")) << answer->statusLine();
  }
}

}  // namespace
