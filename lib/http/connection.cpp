#include "http/connection.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "http/fault_trace.hpp"
#include "http/parser.hpp"
#include "http/read_buffer.hpp"
#include "http/request_body.hpp"
#include "http/response_framer.hpp"
#include "http/server_text.hpp"

namespace http::detail {
namespace {

using asio::ip::tcp;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kMaxStackTrace = 65536;
constexpr std::size_t kOptionsBodyDrop = 4096;
constexpr std::size_t kTurnRequests = 16;

class Connection {
 public:
  Connection(tcp::socket socket, tcp::endpoint peer,
             std::shared_ptr<const ConnectionContext> context)
      : socket_(std::move(socket)), peer_(peer), context_(std::move(context)) {
    // Reads and writes are tried at once and only wait through the event loop when the
    // socket is not ready.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  // Waits until the client sends, then serves. While it waits no coroutine exists: an idle
  // connection holds this object, the socket's reactor state and one small wait operation.
  static void awaitRequest(std::unique_ptr<Connection> self);

 private:
  // Serves requests while their bytes are at hand, then waits again or ends the connection.
  static asio::awaitable<void> serve(std::unique_ptr<Connection> self);
  // Serves one request; false when the connection must end afterwards.
  asio::awaitable<bool> serveOne();
  asio::awaitable<bool> answerRequest(Request& req, const HeadInfo& info);
  asio::awaitable<void> writeOwnAnswer(std::string_view bytes);
  // Ends the connection without tearing down what is still in flight to the client: the
  // sending side is shut and the rest of the client's bytes is given time to arrive.
  asio::awaitable<void> lingerClose();

  tcp::socket socket_;
  tcp::endpoint peer_;
  std::shared_ptr<const ConnectionContext> context_;
  ReadBuffer buffer_;
  bool unreadInput_ = false;  // the client may still be sending bytes that were not read
};

void Connection::awaitRequest(std::unique_ptr<Connection> self) {
  self->buffer_.release();
  tcp::socket& socket = self->socket_;
  socket.async_wait(tcp::socket::wait_read, [self = std::move(self)](std::error_code ec) mutable {
    if (ec) return;  // the connection goes with `self`
    tcp::socket& s = self->socket_;
    asio::co_spawn(s.get_executor(), serve(std::move(self)), asio::detached);
  });
}

asio::awaitable<void> Connection::serve(std::unique_ptr<Connection> self) {
  for (std::size_t served = 1;; ++served) {
    if (!co_await self->serveOne()) break;
    if (self->buffer_.empty()) {
      awaitRequest(std::move(self));
      co_return;
    }
    // Reads and writes that need no wait do not pass through the event loop, so a client
    // that keeps its requests coming gives the other connections of the thread a turn now
    // and then.
    if (served % kTurnRequests == 0) co_await letOthersGo(self->socket_);
  }
  if (self->unreadInput_ || !self->buffer_.empty()) co_await self->lingerClose();
  std::error_code ignored;
  self->socket_.close(ignored);
}

asio::awaitable<void> Connection::lingerClose() {
  std::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket_.get_executor(), std::chrono::milliseconds(500));
  co_await timer.async_wait(kAsTuple);
}

asio::awaitable<void> Connection::writeOwnAnswer(std::string_view bytes) {
  std::array<asio::const_buffer, 1> bufs = {asio::buffer(bytes)};
  co_await sendAll(socket_, bufs);
}

asio::awaitable<bool> Connection::serveOne() {
  HeadScanner scanner;
  std::size_t headLength = scanner.scan(buffer_.data());
  while (headLength == 0) {
    if (buffer_.size() >= kMaxHeadBytes) {
      co_await writeOwnAnswer(ownAnswer(Refusal::kHeadTooLarge));
      unreadInput_ = true;
      co_return false;
    }
    std::span<char> room = buffer_.prepare(kMaxHeadBytes - buffer_.size());
    // The bytes are usually at hand already: the connection woke up because they arrived.
    std::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);
    if (isWouldBlock(ec)) {
      auto [e, got] =
          co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), kAsTuple);
      ec = e;
      n = got;
    }
    if (ec) {
      buffer_.consume(buffer_.size());
      co_return false;
    }
    buffer_.commit(n);
    headLength = scanner.scan(buffer_.data());
  }
  Request req;
  HeadInfo info = parseRequestHead(buffer_.data().substr(0, headLength), req);
  buffer_.consume(headLength);
  if (info.refusal != Refusal::kNone && info.refusal != Refusal::kExpectationFailed) {
    co_await writeOwnAnswer(ownAnswer(info.refusal));
    buffer_.consume(buffer_.size());
    co_return false;
  }
  req.peer = peer_;
  co_return co_await answerRequest(req, info);
}

asio::awaitable<bool> Connection::answerRequest(Request& req, const HeadInfo& info) {
  RequestBody body(socket_, buffer_, req, info);
  req.body = &body;
  ResponseFramer answer(socket_, req, body, info.keepAlive, &context_->handOff);
  if (info.refusal == Refusal::kExpectationFailed) {
    body.abandon();
    answer.markOwn();
    answer.forceClose();
    answer.writeHeader(417);
    co_await answer.finish();
    unreadInput_ = !body.finished();
    co_return false;
  }
  if (isServerOptions(req)) {
    answer.headers().set("Content-Length", "0");
    answer.writeHeader(200);
    if (!body.finished()) {
      std::array<char, 1024> scratch;
      std::size_t dropped = 0;
      while (dropped < kOptionsBodyDrop && !body.finished()) {
        std::error_code ec;
        std::size_t n = co_await body.read(
            std::span<char>(scratch.data(), std::min(scratch.size(), kOptionsBodyDrop - dropped)),
            ec);
        if (ec || n == 0) break;
        dropped += n;
      }
    }
  } else {
    std::exception_ptr fault;
    std::string trace;
    try {
      co_await context_->handler(req, answer);
    } catch (...) {
      fault = std::current_exception();
      trace = lastThrowTrace(kMaxStackTrace);
    }
    if (fault) {
      std::string what = "unknown exception";
      try {
        std::rethrow_exception(fault);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      std::string message =
          "http: panic serving " + endpointText(peer_) + ": " + what + "\n" + trace;
      if (context_->log) context_->log->write(message);
      buffer_.consume(buffer_.size());
      co_return false;
    }
  }
  bool keep = co_await answer.finish();
  if (!keep) unreadInput_ = !body.finished();
  co_return keep;
}

}  // namespace

void startConnection(tcp::socket socket, tcp::endpoint peer,
                     std::shared_ptr<const ConnectionContext> context) {
  Connection::awaitRequest(
      std::make_unique<Connection>(std::move(socket), peer, std::move(context)));
}

}  // namespace http::detail
