/*
 * Gives a handler the body of its request piece by piece, with the framing undone. Each read first
 * settles a kept error, the end of the body and the interim answer, then goes to the reader for a
 * declared length or for chunks. Both readers use up the connection's buffer before they turn to
 * the socket. Bytes behind the end of the body stay in that buffer, and discard() drains a rest
 * through the same read path.
 */
#include "http/request_body.hpp"

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <string_view>

namespace http::detail {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

RequestBody::RequestBody(asio::ip::tcp::socket& socket, ReadBuffer& buffer, const Request& req,
                         const HeadInfo& info)
    : socket_(socket), buffer_(buffer), chunked_(info.chunked) {
  if (!chunked_) {
    remaining_ = static_cast<std::uint64_t>(std::max<std::int64_t>(req.contentLength, 0));
    ended_ = remaining_ == 0;
  }
  // This needs ended_ settled first: a request without a body gets no interim answer, and neither
  // does an HTTP/1.0 client.
  continuePending_ =
      info.expectContinue && !ended_ && req.versionMajor == 1 && req.versionMinor >= 1;
}

asio::awaitable<std::size_t> RequestBody::read(std::span<char> buf, std::error_code& ec) {
  ec.clear();
  if (error_) {
    ec = error_;
    co_return 0;
  }
  if (ended_ || buf.empty()) co_return 0;
  if (continuePending_) {
    continuePending_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [e, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kAsTuple);
    if (e) {
      error_ = ec = e;
      co_return 0;
    }
  }
  std::size_t n = chunked_ ? co_await readChunked(buf, ec) : co_await readLength(buf, ec);
  // The error is kept, so later reads fail the same way instead of going on at an unknown place in
  // the stream.
  if (ec) error_ = ec;
  co_return n;
}

asio::awaitable<std::size_t> RequestBody::readLength(std::span<char> buf, std::error_code& ec) {
  // Capped at what the body has left, so bytes of a following request are not taken. With 10000
  // left, 3000 buffered and a 4096-byte buf, the reads can give 3000, 4096 and 2904.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
  ReadBuffer& in = buffer_;
  std::size_t n = 0;
  if (!in.empty()) {
    n = std::min(want, in.size());
    std::memcpy(buf.data(), in.data().data(), n);
    in.consume(n);
  } else {
    auto [e, got] = co_await socket_.async_read_some(asio::buffer(buf.data(), want), kAsTuple);
    if (e) {
      // The peer closed inside the body, which must not pass for its regular end.
      ec = e == asio::error::eof ? make_error_code(std::errc::connection_aborted) : e;
      co_return 0;
    }
    n = got;
  }
  remaining_ -= n;
  if (remaining_ == 0) ended_ = true;
  co_return n;
}

asio::awaitable<std::size_t> RequestBody::readChunked(std::span<char> buf, std::error_code& ec) {
  ReadBuffer& in = buffer_;
  for (;;) {
    if (!in.empty()) {
      ChunkedDecoder::Step step = decoder_.decode(in.data(), buf);
      in.consume(step.consumed);
      if (decoder_.failed()) {
        ec = make_error_code(std::errc::bad_message);
        co_return 0;
      }
      if (decoder_.done()) ended_ = true;
      // A result of 0 means the end to the caller, so a step that used up only framing goes round
      // again.
      if (step.produced > 0 || ended_) co_return step.produced;
    }
    // Large chunk data goes straight into the caller's buffer.
    if (std::uint64_t data = decoder_.dataRemaining(); data > 0 && buf.size() >= 1024) {
      // Stops at the end of the current chunk's data, because the framing behind it has to pass
      // through the decoder.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(data, buf.size()));
      auto [e, got] = co_await socket_.async_read_some(asio::buffer(buf.data(), want), kAsTuple);
      if (e) {
        ec = e == asio::error::eof ? make_error_code(std::errc::connection_aborted) : e;
        co_return 0;
      }
      decoder_.consumeData(got);
      co_return got;
    }
    std::error_code e;
    if (co_await fill(e) == 0) {
      ec = e == asio::error::eof || !e ? make_error_code(std::errc::connection_aborted) : e;
      co_return 0;
    }
  }
}

asio::awaitable<bool> RequestBody::discard(std::uint64_t limit) {
  if (ended_) co_return true;
  if (error_) co_return false;
  if (!chunked_ && remaining_ >= limit) co_return false;
  // A chunked rest counts its data and the framing beyond bare size lines, so that neither
  // many chunks nor long extensions make the server read without bound; the rest is too long
  // once the count reaches the limit, also when the body ends right there.
  const std::uint64_t extraBefore = decoder_.extraBytes();
  // Large enough for the direct path of readChunked, which needs 1024 bytes.
  std::array<char, 4096> scratch;
  std::uint64_t dropped = 0;
  while (!ended_) {
    std::error_code ec;
    std::size_t n = co_await read(scratch, ec);
    if (ec) co_return false;
    dropped += n;
    if (dropped + (decoder_.extraBytes() - extraBefore) >= limit) co_return false;
  }
  co_return true;
}

asio::awaitable<std::size_t> RequestBody::fill(std::error_code& ec) {
  std::span<char> room = buffer_.prepare(kBlockSize);
  auto [e, n] = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), kAsTuple);
  ec = e;
  if (!e) buffer_.commit(n);
  co_return e ? 0 : n;
}

}  // namespace http::detail
