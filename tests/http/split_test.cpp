// One request on a real connection, its bytes sent in two pieces at every split point: head,
// body framing and the start of the next request may each be cut anywhere, and the answers
// must not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "support/client.hpp"
#include "support/http_server.hpp"

namespace {

// Answers with what the handler saw: method, target, decoded path, version, every header
// field, the declared length, and the body read three bytes at a time (or the read failure).
asio::awaitable<void> echo(http::Request& req, http::ResponseWriter& w) {
  std::string out = req.method + " " + req.target + " " + req.path + " " +
                    std::to_string(req.versionMajor) + "." + std::to_string(req.versionMinor) +
                    "\n";
  for (const http::Headers::Field& f : req.headers) out += f.name + ": " + f.value + "\n";
  out += "length " + std::to_string(req.contentLength) + "\nbody ";
  char buf[3];
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await req.body->read(buf, ec);
    if (ec) {
      out += "<read error: " + ec.message() + ">";
      break;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  co_await w.write(out);
}

// The answer without its Date field, the one part that may differ between two runs.
std::string withoutDate(std::string raw) {
  std::size_t at = raw.find("\r\nDate: ");
  if (at != std::string::npos) raw.erase(at, raw.find("\r\n", at + 2) - at);
  return raw;
}

// Reads `count` answers and gives them without their dates; fewer when the connection fails.
std::vector<std::string> readAnswers(support::RawClient& client, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() < count) {
    auto answer = client.readResponse();
    if (!answer) break;
    out.push_back(withoutDate(answer->raw));
  }
  return out;
}

TEST(SplitRequest, EverySplitPointGivesTheSameAnswers) {
  const std::string next = "GET /next HTTP/1.1\r\nHost: t\r\n\r\n";
  struct Case {
    const char* name;
    std::string stream;  // the request, then a second one on the same connection
    std::string body;    // what the handler must have read
    std::size_t answers;
  };
  const Case cases[] = {
      {"Content-Length body",
       "POST /echo/a%20b?x=1&y HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\n"
       "Content-Length: 11\r\nX-Empty:\r\n\r\nhello world" +
           next,
       "body hello world", 2},
      {"chunked body with an extension and a trailer",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n" +
           next,
       "body hello world", 2},
      {"interim answer before the body",
       "PUT /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello" +
           next,
       "body hello", 3},
      {"bare line feeds in the head",
       "POST /echo HTTP/1.1\nHost: t\nContent-Length: 3\n\nabc" + next, "body abc", 2},
      {"HTTP/1.0 keep-alive",
       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc" + next,
       "body abc", 2},
  };
  support::HttpServer server(echo);
  constexpr std::size_t kBatch = 64;  // connections open at once
  constexpr auto kTimeout = std::chrono::seconds(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RawClient whole(server.port(), kTimeout);
    ASSERT_TRUE(whole.send(c.stream));
    const std::vector<std::string> want = readAnswers(whole, c.answers);
    ASSERT_EQ(want.size(), c.answers);
    EXPECT_TRUE(want[c.answers - 2].ends_with(c.body)) << want[c.answers - 2];
    EXPECT_TRUE(want.back().ends_with("GET /next /next 1.1\nHost: t\nlength 0\nbody "))
        << want.back();

    for (std::size_t first = 0; first <= c.stream.size(); first += kBatch) {
      const std::size_t last = std::min(first + kBatch, c.stream.size() + 1);
      std::vector<std::unique_ptr<support::RawClient>> clients;
      for (std::size_t split = first; split < last; ++split) {
        clients.push_back(std::make_unique<support::RawClient>(server.port(), kTimeout));
        ASSERT_TRUE(clients.back()->send(c.stream.substr(0, split))) << split;
      }
      // Long enough for the server to read each first piece by itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (std::size_t split = first; split < last; ++split)
        ASSERT_TRUE(clients[split - first]->send(c.stream.substr(split))) << split;
      for (std::size_t split = first; split < last; ++split)
        EXPECT_EQ(readAnswers(*clients[split - first], c.answers), want) << "split at " << split;
    }
  }
}

}  // namespace
