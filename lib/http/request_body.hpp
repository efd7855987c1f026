#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "http/chunked.hpp"
#include "http/parser.hpp"
#include "http/read_buffer.hpp"
#include "http/request.hpp"

namespace http::detail {

// The request body as the handler reads it: framing undone, the interim 100 answer sent
// before the first read when the client waits for it. It reads from the connection's socket,
// the bytes already in `buffer` first; both must outlive it.
class RequestBody final : public BodyReader {
 public:
  RequestBody(asio::ip::tcp::socket& socket, ReadBuffer& buffer, const Request& req,
              const HeadInfo& info);
  asio::awaitable<std::size_t> read(std::span<char> buf, std::error_code& ec) override;

  bool finished() const { return ended_; }
  bool continuePending() const { return continuePending_; }
  // The interim answer is no longer due: the final answer goes out first.
  void dropContinue() { continuePending_ = false; }
  // The body will not be read: the connection ends after the answer.
  void abandon() {
    continuePending_ = false;
    abandoned_ = true;
  }
  bool abandoned() const { return abandoned_; }
  // Reads and drops the rest when it is shorter than `limit`; false when it is not (or the
  // body is broken), so that the connection cannot carry another request.
  asio::awaitable<bool> discard(std::uint64_t limit);

 private:
  asio::awaitable<std::size_t> readLength(std::span<char> buf, std::error_code& ec);
  asio::awaitable<std::size_t> readChunked(std::span<char> buf, std::error_code& ec);
  // Reads more bytes into the buffer; 0 at the end of the stream or on a failure.
  asio::awaitable<std::size_t> fill(std::error_code& ec);

  asio::ip::tcp::socket& socket_;
  ReadBuffer& buffer_;
  bool chunked_ = false;
  bool ended_ = false;
  bool continuePending_ = false;
  bool abandoned_ = false;
  std::uint64_t remaining_ = 0;
  ChunkedDecoder decoder_;
  std::error_code error_;
};

}  // namespace http::detail
