#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/client.hpp"
#include "support/test_server.hpp"
#include "web/app.hpp"
#include "web/static.hpp"

// Every byte that this process sends with sendfile(2) is counted here, so that a test can
// tell a file that was streamed from one that went through a buffer.
std::atomic<std::int64_t> gSendfileBytes{0};

extern "C" ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  using Real = ssize_t (*)(int, int, off_t*, size_t);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "sendfile"));
  ssize_t n = real(out, in, offset, count);
  if (n > 0) gSendfileBytes += n;
  return n;
}

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kNotFound = "{\"message\":\"Not Found\"}\n";
constexpr const char* kInternal = "{\"message\":\"Internal Server Error\"}\n";
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;

// What a request's handler chain gave back, as the request log would see it.
struct Outcome {
  int status = 0;
  std::string error;
  std::int64_t size = 0;
};

// Collects outcomes by request path from the server's threads.
class Outcomes {
 public:
  void add(std::string path, Outcome o) {
    std::lock_guard lock(mu_);
    seen_.emplace_back(std::move(path), std::move(o));
    cv_.notify_all();
  }
  std::optional<Outcome> waitFor(const std::string& path) {
    std::unique_lock lock(mu_);
    std::optional<Outcome> found;
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (auto& [p, o] : seen_)
        if (p == path) found = o;
      return found.has_value();
    });
    return found;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Outcome>> seen_;
};

asio::awaitable<Error> recordOutcome(Handler next, Context& c, Outcomes* out) {
  Error err = co_await next(c);
  out->add(c.request().path, {c.response().status(), err.text(), c.response().size()});
  co_return err;
}

// The byte at `offset` of the big test file: it changes with the block, so that a part sent
// from the wrong place shows.
char bigByte(std::int64_t offset) { return static_cast<char>((offset ^ (offset >> 12)) & 0xFF); }

// A blocking loopback connection that reads without keeping what it reads.
class Streamer {
 public:
  // A small `receiveBuffer` keeps the kernel from taking in much that is not read.
  explicit Streamer(unsigned short port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) reset();
  }
  ~Streamer() { reset(); }
  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads up to `limit` bytes (or to the end of the stream); the head is kept in head(), the
  // body bytes are checked against bigByte() and counted.
  std::int64_t read(std::int64_t limit) {
    char buf[64 * 1024];
    std::int64_t got = 0;
    while (got < limit) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += n;
      for (ssize_t i = 0; i < n; ++i) take(buf[i]);
    }
    return got;
  }
  const std::string& head() const { return head_; }
  std::int64_t body() const { return body_; }
  std::int64_t mismatches() const { return mismatches_; }
  // Goes away at once: the unread answer makes the kernel reset the connection.
  void abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    reset();
  }

 private:
  void take(char ch) {
    if (!headDone_) {
      head_ += ch;
      headDone_ = head_.ends_with("\r\n\r\n");
      return;
    }
    if (ch != bigByte(body_)) ++mismatches_;
    ++body_;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string head_;
  bool headDone_ = false;
  std::int64_t body_ = 0;
  std::int64_t mismatches_ = 0;
};

long maxRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A static directory served over a real loopback connection, where the bytes on the wire
// matter: escapes as the client sent them, framing, and several connections at once.
class StaticOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/static_socket_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::path css = dir_ / "css";
    fs::create_directories(css / "sub");
    write(dir_ / "main", "outside the root");
    write(css / "a.css", "a{}");
    write(css / "A.css", "A{}");
    write(css / "aA.css", "aA{}");
    write(css / "a%41.css", "a%41{}");
    write(css / "pic", kPng);
    write(css / "ten", "0123456789");
    write(css / "sub" / "index.html", "<p>sub</p>");
    registerStatic(app_, "/css", css.string());
    app_.use([out = &outcomes_](Handler next) -> Handler {
      return [next, out](Context& c) { return recordOutcome(next, c, out); };
    });
    server_ = std::make_unique<support::TestServer>(app_);
    if (server_->port() == 0) GTEST_SKIP() << "no HTTP server: " << server_->error();
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  static void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }

  std::optional<support::ParsedResponse> send(const std::string& target,
                                              const std::string& extra = "") {
    return support::roundTrip(
        server_->port(),
        "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
  }

  // Writes the big test file block by block, never whole in memory.
  void writeBig(const fs::path& p, std::int64_t size) {
    std::ofstream out(p, std::ios::binary);
    std::string block;
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(block.size())) {
      block.resize(static_cast<std::size_t>(std::min<std::int64_t>(size - at, 65536)));
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = bigByte(at + static_cast<std::int64_t>(i));
      out << block;
    }
  }

  fs::path dir_;
  App app_;
  Outcomes outcomes_;
  std::unique_ptr<support::TestServer> server_;
};

constexpr std::int64_t kBig = 10 * 1024 * 1024;

TEST_F(StaticOverSocket, BigFileIsStreamedWithSendfile) {
  writeBig(dir_ / "css" / "big.bin", kBig);
  const long rssBefore = maxRssKiB();
  const std::int64_t sentBefore = gSendfileBytes;
  Streamer client(server_->port());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client.send("GET /css/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  client.read(kBig * 2);  // to the end of the stream
  EXPECT_TRUE(client.head().starts_with("HTTP/1.1 200 ")) << client.head();
  EXPECT_NE(client.head().find("\r\nContent-Length: " + std::to_string(kBig) + "\r\n"),
            std::string::npos)
      << client.head();
  EXPECT_EQ(client.body(), kBig);
  EXPECT_EQ(client.mismatches(), 0);
  EXPECT_GE(gSendfileBytes - sentBefore, kBig);
  // Neither side held the file: the peak resident size grew by less than half of it.
  EXPECT_LT(maxRssKiB() - rssBefore, kBig / 1024 / 2);
  std::optional<Outcome> o = outcomes_.waitFor("/css/big.bin");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, 200);
  EXPECT_EQ(o->error, "");
  EXPECT_EQ(o->size, kBig);
}

TEST_F(StaticOverSocket, ClientThatGoesAwayEndsTheCopyQuietly) {
  writeBig(dir_ / "css" / "big.bin", kBig);
  for (const char* range : {"", "Range: bytes=0-9,100-\r\n"}) {
    SCOPED_TRACE(range);
    Streamer client(server_->port(), 64 * 1024);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(
        client.send("GET /css/big.bin HTTP/1.1\r\nHost: x\r\n" + std::string(range) + "\r\n"));
    EXPECT_GT(client.read(64 * 1024), 0);
    client.abort();
    std::optional<Outcome> o = outcomes_.waitFor("/css/big.bin");
    ASSERT_TRUE(o) << "the copy did not end";
    EXPECT_EQ(o->status, *range ? 206 : 200);
    EXPECT_EQ(o->error, "");  // content serving reports nothing
    EXPECT_LT(o->size, kBig);
    // The process and the server are still there.
    auto next = send("/css/a.css");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "a{}");
    outcomes_.clear();
  }
}

TEST_F(StaticOverSocket, PathsOnTheWire) {
  struct Case {
    const char* target;
    int status;
    std::string body;
    const char* location = "";
  } cases[] = {
      {"/css/a.css", 200, "a{}"},
      {"/css/%2541.css", 200, "A{}"},
      {"/css/%61%2541.css", 200, "a%41{}"},  // matched as sent: decoded once only
      {"/css/sub/", 200, "<p>sub</p>"},
      {"/css/%25", 500, kInternal},
      {"/css/../main", 404, kNotFound},
      {"/css/%2e%2e/main", 404, kNotFound},
      {"/css/%2e%2e%2fmain", 404, kNotFound},
      {"/css/x/../../main", 404, kNotFound},
      {"/css//a.css", 404, kNotFound},
      {"/css?x=1", 301, "", "/css/"},
      {"/css/sub", 301, "", "/css/sub/"},
      {"/css/s%75b", 301, "", "/css/sub/"},  // the path as decoded
      // A decoded line break cannot start a header of its own.
      {"/css/x%0D%0ASet-Cookie:%20a=1/..", 301, "", "/css/x  Set-Cookie: a=1/../"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = send(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->headers.get("Location"), c.location);
    EXPECT_FALSE(r->headers.contains("Set-Cookie"));
  }
}

// Whether a response head holds a control byte anywhere but in the CR LF that end its lines.
bool headHasControlByte(std::string_view raw) {
  std::string_view head = raw.substr(0, raw.find("\r\n\r\n") + 4);
  for (std::size_t i = 0; i < head.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(head[i]);
    if (head.substr(i, 2) == "\r\n") {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

TEST_F(StaticOverSocket, RedirectLocationCarriesNoControlByte) {
  struct Case {
    std::string target;
    std::string location;
  };
  std::vector<Case> cases;
  // Every control byte but CR and LF goes out percent-encoded, in upper-case hex.
  for (int b = 0; b < 0x80; ++b) {
    if ((b >= 0x20 && b != 0x7F) || b == '\r' || b == '\n') continue;
    char esc[4];
    std::snprintf(esc, sizeof esc, "%%%02X", b);
    cases.push_back({"/css/x"s + esc + "y/..", "/css/x"s + esc + "y/../"});
  }
  // A client's lower-case escape comes back upper-case.
  cases.push_back({"/css/x%1fy/..", "/css/x%1Fy/../"});
  // CR and LF stay spaces; other bytes, escaped or not, stay as they were.
  cases.push_back({"/css/x%0D%0Ay/..", "/css/x  y/../"});
  cases.push_back({"/css/a%20b/..", "/css/a b/../"});
  cases.push_back({"/css/%C3%A9/..", "/css/\xC3\xA9/../"});
  cases.push_back({"/css/sub", "/css/sub/"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = send(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->headers.get("Location"), c.location);
    EXPECT_FALSE(headHasControlByte(r->raw)) << r->raw;
  }
}

TEST_F(StaticOverSocket, WholeFileRangesAndConditions) {
  auto whole = send("/css/pic");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, kPng);
  EXPECT_FALSE(whole->chunked);
  EXPECT_EQ(whole->headers.get("Content-Length"), std::to_string(kPng.size()));
  EXPECT_EQ(whole->headers.get("Content-Type"), "image/png");
  EXPECT_EQ(whole->headers.get("Accept-Ranges"), "bytes");

  auto multi = send("/css/ten", "Range: bytes=0-1,4-5\r\n");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->status, 206);
  std::string type(multi->headers.get("Content-Type"));
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_FALSE(multi->chunked);
  EXPECT_EQ(multi->headers.get("Content-Length"), std::to_string(multi->body.size()));
  EXPECT_EQ(multi->body, "--" + boundary +
                             "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
                             "charset=utf-8\r\n\r\n01\r\n--" +
                             boundary +
                             "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/plain; "
                             "charset=utf-8\r\n\r\n45\r\n--" +
                             boundary + "--\r\n");

  auto bad = send("/css/ten", "Range: bytes=10-\r\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 416);
  EXPECT_EQ(bad->headers.get("Content-Range"), "bytes */10");
  EXPECT_EQ(bad->body, "invalid range: failed to overlap\n");

  auto failed = send("/css/pic", "If-Match: \"x\"\r\n");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 412);
  EXPECT_EQ(failed->body, "");
  EXPECT_EQ(failed->headers.get("Last-Modified"), whole->headers.get("Last-Modified"));
  EXPECT_FALSE(failed->headers.contains("Content-Type"));

  std::string lastModified(whole->headers.get("Last-Modified"));
  auto notModified = send("/css/pic", "If-Modified-Since: " + lastModified + "\r\n");
  ASSERT_TRUE(notModified);
  EXPECT_EQ(notModified->status, 304);
  EXPECT_EQ(notModified->body, "");
  EXPECT_FALSE(notModified->headers.contains("Content-Type"));
  EXPECT_FALSE(notModified->headers.contains("Content-Length"));
}

TEST_F(StaticOverSocket, ConditionalListOnSeveralLines) {
  struct Case {
    const char* lines;
    int status;
  } cases[] = {
      {"If-None-Match: \"a\"\r\nIf-None-Match: *\r\n", 304},
      {"If-None-Match: \"a\"\r\nIf-None-Match: \"b\"\r\n", 200},
      {"If-Match: \"a\"\r\nIf-Match: *\r\n", 200},
      {"If-Match: \"a\"\r\nIf-Match: \"b\"\r\n", 412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    auto r = send("/css/ten", c.lines);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
}

TEST_F(StaticOverSocket, LargeFileStreamsWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  write(dir_ / "css" / "big.txt", big);
  auto r = send("/css/big.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.get("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(r->body.size(), big.size());
  EXPECT_TRUE(r->body == big);
  auto tail = send("/css/big.txt", "Range: bytes=-5\r\n");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, big.substr(big.size() - 5));
}

TEST_F(StaticOverSocket, ManyConnectionsAtOnce) {
  constexpr int kClients = 8, kRounds = 10;
  std::vector<std::thread> clients;
  std::vector<int> failures(kClients, 0);
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([this, t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        auto whole = send("/css/ten");
        auto part = send("/css/ten", "Range: bytes=0-1,8-\r\n");
        if (!whole || whole->status != 200 || whole->body != "0123456789") ++failures[t];
        if (!part || part->status != 206) ++failures[t];
      }
    });
  }
  for (std::thread& c : clients) c.join();
  for (int t = 0; t < kClients; ++t) EXPECT_EQ(failures[t], 0) << "client " << t;
}

}  // namespace
}  // namespace web
