/*
 * Runs parseResponse() over a table of complete and unfinished answers, checking the body, the
 * count of bytes taken and the raw copy, then checks status, reason and header lookup on one more
 * answer.
 */
#include "support/client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

// The test client's own parser: the socket tests rely on it to see framing exactly.
TEST(ParseResponse, FramingKinds) {
  struct Case {
    const char* name;
    std::string bytes;
    bool noBody;
    bool closed;
    bool complete;
    std::string body;
    std::size_t consumed;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcNEXT", false, false, true, "abc",
       41},
      {"length short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", false, false, false, "",
       0},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       false, false, true, "abcde", 67},
      {"chunked unfinished", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       false, false, false, "", 0},
      {"to close, open", "HTTP/1.0 200 OK\r\n\r\nabc", false, false, false, "", 0},
      {"to close, closed", "HTTP/1.0 200 OK\r\n\r\nabc", false, true, true, "abc", 22},
      {"head", "HTTP/1.1 404 Not Found\r\nContent-Length: 24\r\n\r\n", true, false, true, "", 46},
      {"204", "HTTP/1.1 204 No Content\r\nAllow: OPTIONS, GET\r\n\r\n", false, false, true, "", 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t used = 0;
    auto r = parseResponse(c.bytes, c.noBody, c.closed, used);
    ASSERT_EQ(r.has_value(), c.complete);
    if (!r) continue;
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(used, c.consumed);
    EXPECT_EQ(r->raw, c.bytes.substr(0, c.consumed));
  }
  // With neither a length nor chunked framing, this answer is complete on an open connection only
  // because noBody is true.
  std::size_t used = 0;
  auto r = parseResponse("HTTP/1.1 405 Method Not Allowed\r\nAllow: OPTIONS, GET\r\n\r\n", true,
                         false, used);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->reason, "Method Not Allowed");
  EXPECT_EQ(r->headers.get("allow"), "OPTIONS, GET");
}

}  // namespace
}  // namespace support
