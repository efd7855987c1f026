#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/request_body.hpp"
#include "http/response_writer.hpp"

namespace http::detail {

// Body bytes held back before the head goes out, so that a short answer gets its length.
constexpr std::size_t kHoldBack = 2048;

// Frames the handler's answer onto the connection's socket: status line and headers, then the
// body with a Content-Length, chunked or until the connection ends. The socket, the request and
// its body must outlive it.
class ResponseFramer final : public ResponseWriter {
 public:
  // `handOff`, when given and set, sends the long bodies (see sendAll).
  ResponseFramer(asio::ip::tcp::socket& socket, const Request& req, RequestBody& body,
                 bool keepAlive, const HandOff* handOff = nullptr);

  Headers& headers() override { return headers_; }
  void writeHeader(int status) override {
    // A code that does not fit the status line's three digits is a fault of the handler.
    if (status_ == 0) status_ = status >= 100 && status <= 999 ? status : 500;
  }
  asio::awaitable<std::error_code> write(std::string_view data) override;
  asio::awaitable<std::error_code> writeFile(int fd, std::int64_t offset, std::int64_t count,
                                             std::int64_t& written) override;

  // Ends the answer after the handler returned; false when the connection must not carry
  // another request.
  asio::awaitable<bool> finish();
  void forceClose() { close_ = true; }
  // The answer is the server's own refusal: when it ends the connection it says so, on either
  // version.
  void markOwn() { own_ = true; }

 private:
  enum class Mode { kHolding, kLength, kChunked, kUntilClose, kNoBody };

  // Checks common to both writes; sets the status when none is set yet.
  std::error_code admit();
  // Takes a valid Content-Length set by the handler; drops an invalid one.
  void readDeclaredLength();
  // Picks the framing for a body that outgrew the hold-back.
  void chooseStreamingMode();
  // Sends the status line and headers with the held-back bytes and `more`. `fileFollows`: body
  // bytes from a file go out right after, so the head may wait in the socket to leave with them.
  asio::awaitable<std::error_code> sendHead(std::string_view more, bool fileFollows = false);
  // Sends body bytes after the head in the chosen framing.
  asio::awaitable<std::error_code> sendBody(std::string_view data);
  asio::awaitable<std::error_code> sendFileBytes(int fd, std::int64_t offset, std::int64_t count);
  asio::awaitable<std::error_code> copyFileBytes(int fd, std::int64_t offset, std::int64_t count);
  // Before more body bytes: the loop's other connections are due a turn when kSendPieceBytes
  // went out since the last one (checked first: a coroutine call costs a frame).
  bool turnDue() const;
  asio::awaitable<void> takeTurn();
  void buildHead();

  asio::ip::tcp::socket& socket_;
  const HandOff* handOff_;
  const Request& req_;
  RequestBody& body_;
  Headers headers_;
  int status_ = 0;
  Mode mode_ = Mode::kHolding;
  bool headSent_ = false;
  bool close_ = false;
  bool isHead_ = false;
  bool own_ = false;
  std::int64_t declared_ = -1;  // a Content-Length set by the handler
  std::int64_t sent_ = 0;       // body bytes sent (or, for HEAD, that would have been)
  std::int64_t turnedAt_ = 0;   // sent_ at the last turn
  std::error_code failed_;      // the connection broke: nothing more goes out
  std::size_t heldSize_ = 0;
  std::array<char, kHoldBack> held_;
  std::string head_;
};

// The most bytes a connection gives the kernel in one call before the other connections of its
// event loop get a turn: copying a page of megabytes into a loopback socket takes a
// millisecond, which they would wait.
inline constexpr std::size_t kSendPieceBytes = 512u << 10;
// From this many bytes at once a send goes to the server's hand-off, when it has one: a hop
// to another thread and back costs less than a few pieces.
inline constexpr std::size_t kHandOffBytes = 2 * kSendPieceBytes;

// What a send got out before it ended, and why it ended early, if it did.
struct SendResult {
  std::error_code error;
  std::size_t bytes = 0;
};

// Sends all of `bufs` on the non-blocking `socket`: while kHandOffBytes or more are left and
// `handOff` is set, a job there sends what the socket takes; otherwise the loop sends pieces of
// at most kSendPieceBytes with a turn of the event loop between them. Only what the socket
// cannot take at once waits for room. `flags` go with the last piece (MSG_MORE), and MSG_MORE
// with every piece before it.
asio::awaitable<SendResult> sendAll(asio::ip::tcp::socket& socket,
                                    std::span<const asio::const_buffer> bufs, int flags = 0,
                                    const HandOff* handOff = nullptr);

// A non-blocking call that found nothing to read or no room to write.
inline bool isWouldBlock(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Lets the other connections of the socket's event loop go first: what the reactor found ready
// meanwhile runs before the coroutine goes on.
asio::awaitable<void> letOthersGo(asio::ip::tcp::socket& socket);

}  // namespace http::detail
