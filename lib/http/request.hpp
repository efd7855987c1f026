#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "http/headers.hpp"

namespace http {

// The body of one request as the handler sees it: Content-Length or chunked framing is
// already undone. The first read sends the interim 100 answer when the client asked for it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to buf.size() bytes; gives 0 at the end of the body (or on error, with ec set).
  virtual asio::awaitable<std::size_t> read(std::span<char> buf, std::error_code& ec) = 0;
};

// One parsed request, handed to the handler; it lives until the answer is finished.
struct Request {
  std::string method;    // exactly as received, case kept
  std::string target;    // the request target exactly as in the request line
  std::string rawPath;   // the path of the target as received (escapes kept), without query
  std::string path;      // rawPath with its percent-escapes decoded
  std::string rawQuery;  // what follows the first "?" of the target, or empty
  int versionMajor = 1;
  int versionMinor = 1;
  Headers headers;   // a chunked request has its Content-Length field dropped
  std::string host;  // host[:port] of an absolute target, else the Host header, else empty
  std::int64_t contentLength = 0;  // declared body length; -1 for a chunked body
  asio::ip::tcp::endpoint peer;    // the client's address (IPv4 clients unmapped)
  BodyReader* body = nullptr;      // never null while a handler runs
};

}  // namespace http
