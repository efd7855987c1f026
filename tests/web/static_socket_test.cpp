#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/client.hpp"
#include "support/test_server.hpp"
#include "web/app.hpp"
#include "web/static.hpp"

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kNotFound = "{\"message\":\"Not Found\"}\n";
constexpr const char* kInternal = "{\"message\":\"Internal Server Error\"}\n";
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;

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

  fs::path dir_;
  App app_;
  std::unique_ptr<support::TestServer> server_;
};

TEST_F(StaticOverSocket, PathsOnTheWire) {
  struct Case {
    const char* target;
    int status;
    std::string body;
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
      {"/css?x=1", 301, ""},
      {"/css/sub", 301, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = send(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    if (c.status == 301) {
      EXPECT_TRUE(r->headers.get("Location").ends_with("/"));
    }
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

  std::string lastModified(whole->headers.get("Last-Modified"));
  auto notModified = send("/css/pic", "If-Modified-Since: " + lastModified + "\r\n");
  ASSERT_TRUE(notModified);
  EXPECT_EQ(notModified->status, 304);
  EXPECT_EQ(notModified->body, "");
  EXPECT_FALSE(notModified->headers.contains("Content-Type"));
  EXPECT_FALSE(notModified->headers.contains("Content-Length"));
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
