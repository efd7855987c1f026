#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string_view>
#include <system_error>

#include "http/headers.hpp"
#include "http/request.hpp"

namespace http {

// What a handler answers through. The server frames it: the first 2048 body bytes are held
// back, so a short answer goes out whole with its Content-Length when the handler returns; a
// longer one without a Content-Length set by the handler is chunked (HTTP/1.1) or ends with the
// connection (HTTP/1.0). A Date header is added; nothing else is.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The answer's header fields; changes after writeHeader have no effect on the wire.
  virtual Headers& headers() = 0;
  // Fixes the status and the headers; calls after the first do nothing.
  virtual void writeHeader(int status) = 0;
  // Appends body bytes; fixes status 200 first when no status was set.
  virtual asio::awaitable<std::error_code> write(std::string_view data) = 0;
  // Appends `count` bytes of the open file `fd` from `offset` as body bytes, without holding
  // them in memory (sendfile where the framing allows). `written` gets the body bytes taken
  // from the file, also when the copy fails part way (a client that has gone).
  virtual asio::awaitable<std::error_code> writeFile(int fd, std::int64_t offset,
                                                     std::int64_t count, std::int64_t& written) = 0;
};

// The server's handler: answers one request. An exception escaping it is a fault: the server
// logs it with a stack trace and closes that connection.
using Handler = std::function<asio::awaitable<void>(Request&, ResponseWriter&)>;

// Runs `job` on another thread while the calling coroutine waits, and resumes it on its own
// executor (a worker pool's run()). The job may use the caller's locals.
using HandOff = std::function<asio::awaitable<void>(std::function<void()> job)>;

}  // namespace http
