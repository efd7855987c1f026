/*
 * Checks the reading of a request head in its two stages, then the server's fixed answers and the
 * token search. A scanner first finds where the head ends, however the bytes arrive; the parser
 * then takes that complete head, fills a request and returns a refusal code with the connection
 * flags. The tables pair literal heads with the expected outcome, and heads in the refusal table
 * go through the scanner before the parser. The expected answers are built by the shared helper
 * from code, phrase and reason.
 */
#include "http/parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "own_answer.hpp"

namespace {

using http::Refusal;

// Feeds `bytes` to a scanner one prefix at a time, as reads would; gives the head length.
std::size_t scanInPieces(std::string_view bytes) {
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    http::HeadScanner scanner;
    std::size_t first = scanner.scan(bytes.substr(0, split));
    // Zero means the end was not found yet. The same scanner is then given all bytes from the
    // start, not just the new ones, so the result is a length from the start of the buffer.
    std::size_t whole = first ? first : scanner.scan(bytes);
    // A fresh scanner that sees everything at once sets the standard: what the first one remembers
    // from the prefix must not change the result.
    http::HeadScanner once;
    EXPECT_EQ(whole, once.scan(bytes)) << "split at " << split;
    if (first) {
      EXPECT_EQ(first, whole) << "split at " << split;
    }
  }
  http::HeadScanner scanner;
  return scanner.scan(bytes);
}

TEST(HeadScanner, FindsTheEndAtEverySplitPoint) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t headLength;
  };
  // The length includes the closing empty line and any skipped leading ones. The first case is 16
  // + 9 + 2 = 27 without BODY; the one with leading empty lines is 4 + 16 + 2 = 22.
  const Case cases[] = {
      {"crlf", "GET / HTTP/1.1\r\nHost: a\r\n\r\nBODY", 27},
      {"bare lf", "GET / HTTP/1.1\nHost: a\n\nBODY", 24},
      {"mixed", "GET / HTTP/1.1\r\nHost: a\n\r\nX", 26},
      {"leading empty lines skipped", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", 22},
      {"incomplete", "GET / HTTP/1.1\r\nHost: a\r\n", 0},
      {"cr alone is no line end", "GET / HTTP/1.1\r\r\r\r", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(scanInPieces(c.bytes), c.headLength) << c.name;
}

struct HeadCase {
  const char* name;
  std::string head;
  // What the parser must return for the head; `kNone` means it is accepted.
  Refusal refusal;
};

const HeadCase kHeadCases[] = {
    {"plain get", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", Refusal::kNone},
    {"http/1.0 without host", "GET / HTTP/1.0\r\n\r\n", Refusal::kNone},
    {"connect without host", "CONNECT a.example:443 HTTP/1.1\r\n\r\n", Refusal::kNone},
    {"absolute form", "GET http://h.example/p?q HTTP/1.1\r\nHost: other\r\n\r\n", Refusal::kNone},
    {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", Refusal::kNone},
    {"preface", "PRI * HTTP/2.0\r\n\r\n", Refusal::kNone},
    {"empty host value", "GET / HTTP/1.1\r\nHost:\r\n\r\n", Refusal::kNone},
    {"same lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
     Refusal::kNone},
    {"obs-text value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: \xc3\xa9\t!\r\n\r\n", Refusal::kNone},
    {"missing host", "GET / HTTP/1.1\r\n\r\n", Refusal::kMissingHost},
    {"preface with headers needs host", "PRI * HTTP/2.0\r\nA: b\r\n\r\n", Refusal::kMissingHost},
    {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", Refusal::kBadRequest},
    {"malformed host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Refusal::kMalformedHost},
    {"host with slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", Refusal::kMalformedHost},
    {"space before colon", "GET / HTTP/1.1\r\nHost: x\r\nX-A : 1\r\n\r\n",
     Refusal::kInvalidHeaderName},
    {"empty name", "GET / HTTP/1.1\r\nHost: x\r\n: 1\r\n\r\n", Refusal::kInvalidHeaderName},
    {"control in value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x01z\r\n\r\n",
     Refusal::kInvalidHeaderValue},
    {"bare cr in value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n",
     Refusal::kInvalidHeaderValue},
    {"no colon", "GET / HTTP/1.1\r\nHost: x\r\nnocolon\r\n\r\n", Refusal::kBadRequest},
    {"folded line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  2\r\n\r\n", Refusal::kBadRequest},
    {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", Refusal::kUnsupportedVersion},
    {"version 0.9", "GET / HTTP/0.9\r\n\r\n", Refusal::kUnsupportedVersion},
    {"garbage version", "GET / HTTX/1.1\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"two-digit version", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"two spaces", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"no version", "GET /\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"bad method", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"relative target", "GET a/b HTTP/1.1\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"cut escape", "GET /a%4 HTTP/1.1\r\nHost: x\r\n\r\n", Refusal::kBadRequest},
    {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n",
     Refusal::kBadRequest},
    {"signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +1\r\n\r\n",
     Refusal::kBadRequest},
    {"length list", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1, 1\r\n\r\n",
     Refusal::kBadRequest},
    {"different lengths",
     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     Refusal::kBadRequest},
    {"huge length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
     Refusal::kBadRequest},
    {"gzip coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
     Refusal::kUnsupportedTransferEncoding},
    {"two codings",
     "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
     "chunked\r\n\r\n",
     Refusal::kUnsupportedTransferEncoding},
    {"coding ignored on 1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", Refusal::kNone},
    {"expect other", "PUT / HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n\r\n",
     Refusal::kExpectationFailed},
    {"expect continue", "PUT / HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\n\r\n",
     Refusal::kNone},
    {"empty expect", "PUT / HTTP/1.1\r\nHost: x\r\nExpect:\r\n\r\n", Refusal::kNone},
};

TEST(ParseRequestHead, AcceptsOrRefuses) {
  for (const HeadCase& c : kHeadCases) {
    // The parser is to be given one complete head. This makes sure that each row is one, malformed
    // lines included, so a refusal below comes from the content and not from a head cut short.
    ASSERT_EQ(scanInPieces(c.head), c.head.size()) << c.name;
    http::Request req;
    EXPECT_EQ(http::parseRequestHead(c.head, req).refusal, c.refusal) << c.name;
  }
}

TEST(ParseRequestHead, SplitsTheTarget) {
  struct Case {
    std::string head;
    std::string rawPath, path, rawQuery, host;
  };
  const Case cases[] = {
      {"GET /a%20b/%2F?x=1&y=%20 HTTP/1.1\r\nHost: h:8\r\n\r\n", "/a%20b/%2F", "/a b//",
       "x=1&y=%20", "h:8"},
      {"GET /?? HTTP/1.1\r\nHost: h\r\n\r\n", "/", "/", "?", "h"},
      {"GET http://u@abs.example:81/p%41?q HTTP/1.1\r\nHost: h\r\n\r\n", "/p%41", "/pA", "q",
       "abs.example:81"},
      {"GET http://abs.example HTTP/1.1\r\nHost: h\r\n\r\n", "/", "/", "", "abs.example"},
      {"CONNECT c.example:443 HTTP/1.1\r\n\r\n", "", "", "", "c.example:443"},
      {"OPTIONS * HTTP/1.0\r\n\r\n", "*", "*", "", ""},
  };
  for (const Case& c : cases) {
    http::Request req;
    // Stops at a refused head, as the fields compared below are only expected of an accepted one.
    ASSERT_EQ(http::parseRequestHead(c.head, req).refusal, Refusal::kNone) << c.head;
    EXPECT_EQ(req.rawPath, c.rawPath) << c.head;
    EXPECT_EQ(req.path, c.path) << c.head;
    EXPECT_EQ(req.rawQuery, c.rawQuery) << c.head;
    EXPECT_EQ(req.host, c.host) << c.head;
  }
}

TEST(ParseRequestHead, FillsTheRequest) {
  http::Request req;
  // This head mixes what the parser must tolerate: an empty line in front, bare LF beside CRLF,
  // and a method and field names in lower case.
  http::HeadInfo info = http::parseRequestHead(
      "\r\npost /x HTTP/1.0\nhost: h\r\nX-Long:  two words \t\r\ncontent-length: 12\n\n", req);
  ASSERT_EQ(info.refusal, Refusal::kNone);
  // The method is not folded to upper case.
  EXPECT_EQ(req.method, "post");
  EXPECT_EQ(req.target, "/x");
  EXPECT_EQ(req.versionMajor, 1);
  EXPECT_EQ(req.versionMinor, 0);
  EXPECT_EQ(req.contentLength, 12);
  EXPECT_EQ(req.headers.size(), 3u);
  // The lookup ignores case, and the blanks and the tab around the value are gone while the space
  // inside it stays.
  EXPECT_EQ(req.headers.get("x-long"), "two words");
  EXPECT_EQ(req.headers.begin()->name, "host");
  EXPECT_FALSE(info.chunked);
  // HTTP/1.0 without a Connection field closes by default.
  EXPECT_FALSE(info.keepAlive);
}

TEST(ParseRequestHead, ChunkedDropsTheLengthAndClosesAfter) {
  http::Request req;
  http::HeadInfo info = http::parseRequestHead(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: Chunked\r\n\r\n", req);
  ASSERT_EQ(info.refusal, Refusal::kNone);
  EXPECT_TRUE(info.chunked);
  // -1 stands for a length not known from the head: the chunks mark the end of the body. The
  // Content-Length field is removed too, so later code reading the headers cannot find the 5 and
  // disagree.
  EXPECT_EQ(req.contentLength, -1);
  EXPECT_FALSE(req.headers.contains("Content-Length"));
  // HTTP/1.1 stays open by default, but not after this head, which gives both a length and a
  // coding.
  EXPECT_FALSE(info.keepAlive);
}

TEST(ParseRequestHead, KeepAliveRules) {
  struct Case {
    std::string head;
    bool keepAlive;
    bool expectContinue;
  };
  // HTTP/1.1 stays open unless a Connection list holds `close`; HTTP/1.0 closes unless one holds
  // `keep-alive`. `close` wins when both are present, even in separate fields. On HTTP/1.0 a
  // Transfer-Encoding field also forces a close, whether chunked or an ignored gzip with a length
  // beside it.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, false},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: foo, Close\r\n\r\n", false, false},
      {"GET / HTTP/1.0\r\n\r\n", false, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false, false},
      {"PRI * HTTP/2.0\r\n\r\n", false, false},
      {"PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n", true, true},
      {"POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n", false,
       false},
      {"POST / HTTP/1.0\r\nConnection: keep-alive\r\ntransfer-encoding: gzip\r\n"
       "Content-Length: 2\r\n\r\n",
       false, false},
  };
  for (const Case& c : cases) {
    http::Request req;
    http::HeadInfo info = http::parseRequestHead(c.head, req);
    ASSERT_EQ(info.refusal, Refusal::kNone) << c.head;
    EXPECT_EQ(info.keepAlive, c.keepAlive) << c.head;
    EXPECT_EQ(info.expectContinue, c.expectContinue) << c.head;
  }
}

TEST(OwnAnswer, ExactBytes) {
  using owntest::answer;
  struct Case {
    Refusal refusal;
    std::string bytes;
  };
  // A reason appears twice: the malformed Host answer has `400 Bad Request: malformed Host header`
  // in its status line and again as its body. The 501 answer differs, with a bare status line and
  // a body of its own. A failed expectation gives no bytes here, so a caller must not take every
  // refusal to have a ready answer.
  const Case cases[] = {
      {Refusal::kBadRequest, answer(400, "Bad Request")},
      {Refusal::kHeadTooLarge, answer(431, "Request Header Fields Too Large")},
      {Refusal::kUnsupportedTransferEncoding,
       owntest::answerWithBody(501, "Not Implemented", "Unsupported transfer encoding")},
      {Refusal::kUnsupportedVersion,
       answer(505, "HTTP Version Not Supported", "unsupported protocol version")},
      {Refusal::kMissingHost, answer(400, "Bad Request", "missing required Host header")},
      {Refusal::kMalformedHost, answer(400, "Bad Request", "malformed Host header")},
      {Refusal::kInvalidHeaderName, answer(400, "Bad Request", "invalid header name")},
      {Refusal::kInvalidHeaderValue, answer(400, "Bad Request", "invalid header value")},
      {Refusal::kExpectationFailed, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http::ownAnswer(c.refusal), c.bytes);
}

TEST(HasToken, CommaListsWithoutCase) {
  // List items are compared whole, without case and without the blanks around them. So `
  // Keep-Alive ` matches, `closed` does not match `close`, and an empty list holds nothing.
  EXPECT_TRUE(http::hasToken("a, Keep-Alive ,b", "keep-alive"));
  EXPECT_TRUE(http::hasToken("close", "close"));
  EXPECT_FALSE(http::hasToken("closed", "close"));
  EXPECT_FALSE(http::hasToken("", "close"));
}

}  // namespace
