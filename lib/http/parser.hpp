#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request.hpp"
#include "util/token.hpp"

namespace http {

// At most this many bytes of a connection are read for one request line and its header block.
inline constexpr std::size_t kMaxHeadBytes = 1048576 + 4096;

// Why the server answers a request itself instead of handing it on. Every refusal but
// kExpectationFailed has a fixed answer (ownAnswer) after which the connection closes.
enum class Refusal {
  kNone,
  kBadRequest,
  kHeadTooLarge,
  kUnsupportedTransferEncoding,
  kUnsupportedVersion,
  kMissingHost,
  kMalformedHost,
  kInvalidHeaderName,
  kInvalidHeaderValue,
  kExpectationFailed,  // a framed 417 with "Connection: close", written like any answer
};

// The exact bytes of the server's own answer to a refused request; empty for kNone and
// kExpectationFailed.
std::string_view ownAnswer(Refusal refusal);

// Finds where a request head ends in a growing buffer. Line ends are CRLF or a bare LF (both
// are accepted on reading, as the message syntax allows); empty lines before the request line
// are skipped. Feed it the whole buffer each time; it resumes where it stopped.
class HeadScanner {
 public:
  // The length of the head, its final empty line included, once it is in `data`; else 0.
  // `data` must start with the bytes given before, unchanged.
  std::size_t scan(std::string_view data);
  void reset() { *this = HeadScanner(); }

 private:
  std::size_t pos_ = 0;        // bytes already looked at
  std::size_t lineStart_ = 0;  // start of the line being scanned
  bool sawLine_ = false;       // a non-empty line was seen
};

// What parsing learnt beyond the Request itself.
struct HeadInfo {
  Refusal refusal = Refusal::kNone;
  bool keepAlive = false;       // the request lets the connection stay open afterwards
  bool expectContinue = false;  // "Expect: 100-continue" was sent
  bool chunked = false;         // the body comes in chunked coding
};

// Parses a whole head (as delimited by HeadScanner) into `req`: method, target and its
// parts, version, headers, host and contentLength. Line folding (a field line that starts
// with white space) is refused. Never throws on bad input: the refusal says what to answer.
HeadInfo parseRequestHead(std::string_view head, Request& req);

// The connection-wide request "OPTIONS *", answered by the server.
inline bool isServerOptions(const Request& req) {
  return req.method == "OPTIONS" && req.target == "*";
}

// Whether `text` is a token (one or more of the characters allowed in header names).
using util::isToken;

// Whether a comma-separated header value holds `token` (letter case aside).
bool hasToken(std::string_view value, std::string_view token);

}  // namespace http
