#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace support {

// One answer as received.
struct ParsedResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  http::Headers headers;
  std::string body;  // chunked framing undone
  bool chunked = false;
  std::string raw;  // every byte of this answer as it came

  // The status line as it came ("HTTP/1.1 200 OK").
  std::string_view statusLine() const;
  // The value of the first field of that name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// Parses one answer from the front of `bytes`. `noBody` is for answers to HEAD. An answer
// without Content-Length or chunked framing runs to the end of `bytes` when `closed`, else it
// is not complete. Gives the answer and the bytes it took, or nullopt when more is needed (or
// the head is broken: then `error` is set).
std::optional<ParsedResponse> parseResponse(std::string_view bytes, bool noBody, bool closed,
                                            std::size_t& consumed, std::string* error = nullptr);

// A blocking loopback client that sends raw bytes and reads answers, for tests. Every read
// gives up after the timeout, so a hung server fails the test instead of stalling it.
class RawClient {
 public:
  explicit RawClient(unsigned short port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of `bytes`; false when the connection failed.
  bool send(std::string_view bytes);
  // Reads one whole answer (Content-Length, chunked, or up to close). `noBody` for HEAD.
  // nullopt on time-out, on a broken head, or when the connection closed before an answer.
  std::optional<ParsedResponse> readResponse(bool noBody = false);
  // Everything until the server closes (or the time-out), after what was read before.
  std::string readAll();
  // Exactly `n` bytes after what was read before, or fewer when the connection ends first.
  std::string readBytes(std::size_t n);
  // Whether bytes (or the end of the stream) are waiting to be read within `wait`.
  bool readable(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Whether the server has closed the connection (reads end of stream within the time-out, or
  // within `wait`), with no further bytes.
  bool closedByPeer();
  bool closedByPeer(std::chrono::milliseconds wait);
  // Ends the sending direction.
  void shutdownWrite();
  void close();
  // Drops the connection with a reset (unread bytes left behind), as a client that crashes.
  void reset();
  // Segments with payload that this end has received so far, or -1 when the system does not
  // say (tcp_info.cpp).
  long dataSegmentsIn() const;

 private:
  // Reads more bytes into buffer_ within `wait`; false at end of stream, error or time-out.
  bool fill(std::chrono::milliseconds wait);
  bool fill() { return fill(timeout_); }

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
  bool eof_ = false;
};

// Connects, sends `request`, reads one answer and closes.
std::optional<ParsedResponse> roundTrip(unsigned short port, std::string_view request,
                                        bool noBody = false);

}  // namespace support
