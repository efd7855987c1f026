#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "support/string_body.hpp"

namespace support {

// A response writer that keeps everything in memory, for tests without sockets. Headers are
// captured when the status is fixed, as they would go on the wire.
class FakeWriter final : public http::ResponseWriter {
 public:
  http::Headers& headers() override { return headers_; }
  void writeHeader(int status) override;
  asio::awaitable<std::error_code> write(std::string_view data) override;
  asio::awaitable<std::error_code> writeFile(int fd, std::int64_t offset, std::int64_t count,
                                             std::int64_t& written) override;

  // Makes every later write fail with `ec` (a peer that has gone, say).
  void failWrites(std::error_code ec) { failure_ = ec; }

  int status() const { return status_; }  // 0 until fixed
  const http::Headers& sentHeaders() const { return sent_; }
  const std::string& body() const { return body_; }
  int writes() const { return writes_; }  // calls of write/writeFile
  int writeHeaderCalls() const { return writeHeaderCalls_; }

 private:
  http::Headers headers_;
  http::Headers sent_;
  int status_ = 0;
  int writes_ = 0;
  int writeHeaderCalls_ = 0;
  std::string body_;
  std::error_code failure_;
};

// Runs `work` to completion on a fresh io_context of this thread and gives its result.
template <class T>
T runSync(asio::awaitable<T> work) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return fut.get();
}

// A request as the server would hand it over: `target` split into path and query, the path
// decoded (a malformed escape is kept as is; the server never hands those on).
http::Request makeRequest(std::string method, std::string target, StringBody* body = nullptr);

// Decodes percent-escapes; a malformed one stays as it is.
std::string percentDecode(std::string_view raw);

}  // namespace support
