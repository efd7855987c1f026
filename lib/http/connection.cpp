#include "http/connection.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <span>
#include <vector>

#include "http/chunked.hpp"
#include "http/fault_trace.hpp"
#include "http/parser.hpp"
#include "http/status.hpp"
#include "util/http_date.hpp"

namespace http::detail {
namespace {

using asio::ip::tcp;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kHoldBack = 2048;
constexpr std::uint64_t kMaxDiscard = 256 * 1024;
constexpr std::size_t kBlockSize = 8192;
constexpr std::size_t kMaxStackTrace = 65536;
constexpr std::size_t kOptionsBodyDrop = 4096;
constexpr std::size_t kTurnRequests = 16;

// Read buffers are taken from a small per-thread pool while a request is read and given back
// while the connection is idle, so that an idle connection holds no buffer at all.
class BlockPool {
 public:
  ~BlockPool() {
    for (char* b : free_) delete[] b;
  }
  char* take() {
    if (free_.empty()) return new char[kBlockSize];
    char* b = free_.back();
    free_.pop_back();
    return b;
  }
  void give(char* b) {
    if (free_.size() < kMaxFree)
      free_.push_back(b);
    else
      delete[] b;
  }

 private:
  static constexpr std::size_t kMaxFree = 256;
  std::vector<char*> free_;
};

BlockPool& blockPool() {
  thread_local BlockPool pool;
  return pool;
}

// The bytes read from a connection and not yet used: a pooled block, or a larger heap buffer
// for a long head.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() {
    if (data_) freeStorage();
  }

  bool empty() const { return begin_ == end_; }
  std::size_t size() const { return end_ - begin_; }
  std::string_view data() const { return {data_ + begin_, end_ - begin_}; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Free room for up to `most` more bytes (at least one), growing only when the data fills
  // the buffer.
  std::span<char> prepare(std::size_t most) {
    if (!data_) {
      data_ = blockPool().take();
      capacity_ = kBlockSize;
      pooled_ = true;
    }
    if (end_ == capacity_ && begin_ > 0) {
      std::memmove(data_, data_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == capacity_) {
      std::size_t grown = capacity_ * 2;
      char* bigger = new char[grown];
      std::memcpy(bigger, data_ + begin_, end_ - begin_);
      freeStorage();
      end_ -= begin_;
      begin_ = 0;
      data_ = bigger;
      capacity_ = grown;
    }
    return {data_ + end_, std::min(capacity_ - end_, most)};
  }
  void commit(std::size_t n) { end_ += n; }
  // Gives the storage back when nothing is left in it.
  void release() {
    if (data_ && empty()) {
      freeStorage();
      data_ = nullptr;
      capacity_ = 0;
      begin_ = end_ = 0;
    }
  }

 private:
  void freeStorage() {
    if (pooled_)
      blockPool().give(data_);
    else
      delete[] data_;
    pooled_ = false;
  }

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool pooled_ = false;
};

// The Date header's value, formatted once per second and thread.
std::string_view currentHttpDate() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != second) {
    second = now;
    text = util::formatHttpDate(now);
  }
  return text;
}

// sendfile(2) has no flag against SIGPIPE, so the signal is held back in this thread for the
// call (when the thread does not block it anyway) and a signal that the call raised is taken
// before the mask is restored. A client that has gone must not end the process.
ssize_t sendfileQuietly(int socket, int fd, off_t* offset, std::size_t count) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t n = ::sendfile(socket, fd, offset, count);
  int err = errno;
  if (!sigismember(&old, SIGPIPE)) {
    // The signal can come with a partial success, not only with EPIPE.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      timespec none{};
      sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  errno = err;
  return n;
}

class Connection;

// The request body as the handler reads it: framing undone, the interim 100 answer sent
// before the first read when the client waits for it.
class RequestBody final : public BodyReader {
 public:
  RequestBody(Connection& conn, const Request& req, const HeadInfo& info);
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

  Connection& conn_;
  bool chunked_ = false;
  bool ended_ = false;
  bool continuePending_ = false;
  bool abandoned_ = false;
  std::uint64_t remaining_ = 0;
  ChunkedDecoder decoder_;
  std::error_code error_;
};

// Frames the handler's answer onto the connection.
class Answer final : public ResponseWriter {
 public:
  Answer(Connection& conn, const Request& req, RequestBody& body, bool keepAlive);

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
  // Sends the status line and headers with the held-back bytes and `more`.
  asio::awaitable<std::error_code> sendHead(std::string_view more);
  // Sends body bytes after the head in the chosen framing.
  asio::awaitable<std::error_code> sendBody(std::string_view data);
  asio::awaitable<std::error_code> sendFileBytes(int fd, std::int64_t offset, std::int64_t count);
  asio::awaitable<std::error_code> copyFileBytes(int fd, std::int64_t offset, std::int64_t count);
  void buildHead();

  Connection& conn_;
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
  std::error_code failed_;      // the connection broke: nothing more goes out
  std::size_t heldSize_ = 0;
  std::array<char, kHoldBack> held_;
  std::string head_;
};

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

  tcp::socket& socket() { return socket_; }

  // Sends all of `bufs`. What the socket takes at once goes without a trip through the event
  // loop; only the rest waits for room.
  asio::awaitable<std::error_code> sendAll(std::span<asio::const_buffer> bufs);
  ReadBuffer& buffer() { return buffer_; }

  // Reads more bytes into the buffer; 0 at the end of the stream or on a failure.
  asio::awaitable<std::size_t> fill(std::error_code& ec) {
    std::span<char> room = buffer_.prepare(kBlockSize);
    auto [e, n] =
        co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), kAsTuple);
    ec = e;
    if (!e) buffer_.commit(n);
    co_return e ? 0 : n;
  }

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

// ---- RequestBody

RequestBody::RequestBody(Connection& conn, const Request& req, const HeadInfo& info)
    : conn_(conn), chunked_(info.chunked) {
  if (!chunked_) {
    remaining_ = static_cast<std::uint64_t>(std::max<std::int64_t>(req.contentLength, 0));
    ended_ = remaining_ == 0;
  }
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
    auto [e, n] = co_await asio::async_write(conn_.socket(), asio::buffer(kContinue), kAsTuple);
    if (e) {
      error_ = ec = e;
      co_return 0;
    }
  }
  std::size_t n = chunked_ ? co_await readChunked(buf, ec) : co_await readLength(buf, ec);
  if (ec) error_ = ec;
  co_return n;
}

asio::awaitable<std::size_t> RequestBody::readLength(std::span<char> buf, std::error_code& ec) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
  ReadBuffer& in = conn_.buffer();
  std::size_t n = 0;
  if (!in.empty()) {
    n = std::min(want, in.size());
    std::memcpy(buf.data(), in.data().data(), n);
    in.consume(n);
  } else {
    auto [e, got] =
        co_await conn_.socket().async_read_some(asio::buffer(buf.data(), want), kAsTuple);
    if (e) {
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
  ReadBuffer& in = conn_.buffer();
  for (;;) {
    if (!in.empty()) {
      ChunkedDecoder::Step step = decoder_.decode(in.data(), buf);
      in.consume(step.consumed);
      if (decoder_.failed()) {
        ec = make_error_code(std::errc::bad_message);
        co_return 0;
      }
      if (decoder_.done()) ended_ = true;
      if (step.produced > 0 || ended_) co_return step.produced;
    }
    // Large chunk data goes straight into the caller's buffer.
    if (std::uint64_t data = decoder_.dataRemaining(); data > 0 && buf.size() >= 1024) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(data, buf.size()));
      auto [e, got] =
          co_await conn_.socket().async_read_some(asio::buffer(buf.data(), want), kAsTuple);
      if (e) {
        ec = e == asio::error::eof ? make_error_code(std::errc::connection_aborted) : e;
        co_return 0;
      }
      decoder_.consumeData(got);
      co_return got;
    }
    std::error_code e;
    if (co_await conn_.fill(e) == 0) {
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

// ---- Answer

Answer::Answer(Connection& conn, const Request& req, RequestBody& body, bool keepAlive)
    : conn_(conn), req_(req), body_(body), close_(!keepAlive), isHead_(req.method == "HEAD") {}

std::error_code Answer::admit() {
  if (failed_) return failed_;
  if (status_ == 0) status_ = 200;
  if (!statusAllowsBody(status_)) return make_error_code(std::errc::operation_not_permitted);
  return {};
}

void Answer::readDeclaredLength() {
  declared_ = -1;
  if (const std::string* cl = headers_.find("Content-Length")) {
    std::int64_t n = 0;
    auto [p, err] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    if (err == std::errc() && p == cl->data() + cl->size() && n >= 0 && !cl->empty()) {
      declared_ = n;
    } else {
      headers_.remove("Content-Length");
    }
  }
}

void Answer::chooseStreamingMode() {
  readDeclaredLength();
  if (isHead_ || !statusAllowsBody(status_ ? status_ : 200))
    mode_ = Mode::kNoBody;
  else if (declared_ >= 0)
    mode_ = Mode::kLength;
  else if (req_.versionMajor == 1 && req_.versionMinor == 0)
    mode_ = Mode::kUntilClose;
  else
    mode_ = Mode::kChunked;
  if (mode_ == Mode::kUntilClose) close_ = true;
}

void Answer::buildHead() {
  bool v10 = req_.versionMajor == 1 && req_.versionMinor == 0;
  head_.clear();
  head_.reserve(256);
  head_ += v10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char code[8];
  auto [end, err] = std::to_chars(code, code + sizeof code, status_);
  head_.append(code, end);
  head_ += ' ';
  head_ += reasonPhrase(status_);
  head_ += "\r\n";
  bool haveDate = false, haveConnection = false;
  for (const Headers::Field& f : headers_) {
    // The framing is the server's; a name that is no token cannot be sent.
    if (!isToken(f.name) || equalsIgnoreCase(f.name, "Transfer-Encoding")) continue;
    if (equalsIgnoreCase(f.name, "Date")) haveDate = true;
    if (equalsIgnoreCase(f.name, "Connection")) {
      haveConnection = true;
      if (hasToken(f.value, "close")) close_ = true;
    }
    head_ += f.name;
    head_ += ": ";
    // No field value may hold a control byte: a line break would end the field and start
    // another, and the others (NUL, DEL, ...) are read differently by different hops. Each
    // but the tab goes out as a space.
    std::size_t start = head_.size();
    head_ += f.value;
    for (std::size_t i = start; i < head_.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(head_[i]);
      if ((b < 0x20 && b != '\t') || b == 0x7f) head_[i] = ' ';
    }
    head_ += "\r\n";
  }
  if (!haveDate) {
    head_ += "Date: ";
    head_ += currentHttpDate();
    head_ += "\r\n";
  }
  if (mode_ == Mode::kChunked) head_ += "Transfer-Encoding: chunked\r\n";
  if (!haveConnection) {
    bool askedKeepAlive = false;
    if (v10)
      for (const Headers::Field& f : req_.headers)
        if (equalsIgnoreCase(f.name, "Connection") && hasToken(f.value, "keep-alive"))
          askedKeepAlive = true;
    if (close_ && (!v10 || askedKeepAlive || own_))
      head_ += "Connection: close\r\n";
    else if (!close_ && v10)
      head_ += "Connection: keep-alive\r\n";
  }
  head_ += "\r\n";
}

asio::awaitable<std::error_code> Answer::sendHead(std::string_view more) {
  // The rest of the request body must be out of the way before the answer starts.
  if (!body_.finished() && !body_.abandoned()) {
    if (body_.continuePending()) {
      body_.dropContinue();
      close_ = true;
    } else if (!co_await body_.discard(kMaxDiscard)) {
      close_ = true;
    }
  }
  buildHead();
  headSent_ = true;
  std::string_view held(held_.data(), heldSize_);
  if (mode_ == Mode::kNoBody) held = more = {};
  if (mode_ == Mode::kLength) {
    std::uint64_t room = static_cast<std::uint64_t>(declared_);
    if (held.size() > room) held = held.substr(0, room);
    room -= held.size();
    if (more.size() > room) more = more.substr(0, room);
  }
  std::size_t bodyBytes = held.size() + more.size();
  char sizeLine[24];
  std::size_t sizeLen = 0;
  if (mode_ == Mode::kChunked && bodyBytes > 0) {
    auto [p, e] = std::to_chars(sizeLine, sizeLine + 16, bodyBytes, 16);
    *p++ = '\r';
    *p++ = '\n';
    sizeLen = static_cast<std::size_t>(p - sizeLine);
  }
  std::array<asio::const_buffer, 5> bufs = {asio::buffer(head_), asio::buffer(sizeLine, sizeLen),
                                            asio::buffer(held), asio::buffer(more),
                                            asio::buffer("\r\n", sizeLen ? 2 : 0)};
  std::error_code ec = co_await conn_.sendAll(bufs);
  if (ec) failed_ = ec;
  sent_ += static_cast<std::int64_t>(bodyBytes);
  co_return ec;
}

asio::awaitable<std::error_code> Answer::sendBody(std::string_view data) {
  if (mode_ == Mode::kNoBody || data.empty()) co_return std::error_code();
  std::error_code excess;
  if (mode_ == Mode::kLength) {
    std::uint64_t room = static_cast<std::uint64_t>(declared_ - sent_);
    if (data.size() > room) {
      data = data.substr(0, room);
      excess = make_error_code(std::errc::message_size);
    }
    if (data.empty()) co_return excess;
  }
  std::error_code ec;
  std::size_t dataSent = 0;  // of `data`, also when the write breaks off
  if (mode_ == Mode::kChunked) {
    char sizeLine[24];
    auto [p, e] = std::to_chars(sizeLine, sizeLine + 16, data.size(), 16);
    *p++ = '\r';
    *p++ = '\n';
    std::size_t sizeLen = static_cast<std::size_t>(p - sizeLine);
    std::array<asio::const_buffer, 3> bufs = {asio::buffer(sizeLine, sizeLen), asio::buffer(data),
                                              asio::buffer("\r\n", 2)};
    auto [err, n] = co_await asio::async_write(conn_.socket(), bufs, kAsTuple);
    ec = err;
    dataSent = std::min(data.size(), n > sizeLen ? n - sizeLen : 0);
  } else {
    auto [err, n] = co_await asio::async_write(conn_.socket(), asio::buffer(data), kAsTuple);
    ec = err;
    dataSent = n;
  }
  if (ec) {
    sent_ += static_cast<std::int64_t>(dataSent);
    failed_ = ec;
    co_return ec;
  }
  sent_ += static_cast<std::int64_t>(data.size());
  co_return excess;
}

asio::awaitable<std::error_code> Answer::write(std::string_view data) {
  if (std::error_code ec = admit()) co_return ec;
  if (data.empty()) co_return std::error_code();
  if (!headSent_) {
    if (heldSize_ + data.size() <= kHoldBack) {
      std::memcpy(held_.data() + heldSize_, data.data(), data.size());
      heldSize_ += data.size();
      co_return std::error_code();
    }
    chooseStreamingMode();
    co_return co_await sendHead(data);
  }
  if (mode_ == Mode::kNoBody) sent_ += static_cast<std::int64_t>(data.size());
  co_return co_await sendBody(data);
}

asio::awaitable<std::error_code> Answer::writeFile(int fd, std::int64_t offset, std::int64_t count,
                                                   std::int64_t& written) {
  written = 0;
  if (std::error_code ec = admit()) co_return ec;
  if (count <= 0) co_return std::error_code();
  if (!headSent_ && heldSize_ + static_cast<std::uint64_t>(count) <= kHoldBack) {
    std::size_t want = static_cast<std::size_t>(count);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, held_.data() + heldSize_ + got, want - got, offset + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) co_return std::error_code(errno, std::system_category());
      if (n == 0) co_return make_error_code(std::errc::io_error);
      got += static_cast<std::size_t>(n);
    }
    heldSize_ += got;
    written = static_cast<std::int64_t>(got);
    co_return std::error_code();
  }
  if (!headSent_) {
    chooseStreamingMode();
    if (std::error_code ec = co_await sendHead({})) co_return ec;
  }
  if (mode_ == Mode::kNoBody) {
    sent_ += count;
    written = count;
    co_return std::error_code();
  }
  std::error_code excess;
  if (mode_ == Mode::kLength && count > declared_ - sent_) {
    count = declared_ - sent_;
    excess = make_error_code(std::errc::message_size);
  }
  if (count <= 0) co_return excess;
  // The copies count what they send in sent_, so a copy that breaks off still tells how far
  // it came.
  std::int64_t before = sent_;
  std::error_code ec = mode_ == Mode::kChunked ? co_await copyFileBytes(fd, offset, count)
                                               : co_await sendFileBytes(fd, offset, count);
  written = sent_ - before;
  co_return ec ? ec : excess;
}

asio::awaitable<std::error_code> Answer::sendFileBytes(int fd, std::int64_t offset,
                                                       std::int64_t count) {
  tcp::socket& s = conn_.socket();
  std::error_code ec;
  s.native_non_blocking(true, ec);
  off_t off = static_cast<off_t>(offset);
  std::int64_t left = count;
  bool first = true;
  while (left > 0) {
    ssize_t n = sendfileQuietly(s.native_handle(), fd, &off,
                                static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)));
    if (n > 0) {
      left -= n;
      sent_ += n;
      first = false;
      continue;
    }
    if (n == 0) {  // the file is shorter than promised: the framing cannot be kept
      failed_ = make_error_code(std::errc::io_error);
      co_return failed_;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      auto [e] = co_await s.async_wait(tcp::socket::wait_write, kAsTuple);
      if (e) {
        failed_ = e;
        co_return e;
      }
      continue;
    }
    if (first && (err == EINVAL || err == ENOSYS)) {
      co_return co_await copyFileBytes(fd, static_cast<std::int64_t>(off), left);
    }
    failed_ = std::error_code(err, std::system_category());
    co_return failed_;
  }
  co_return std::error_code();
}

asio::awaitable<std::error_code> Answer::copyFileBytes(int fd, std::int64_t offset,
                                                       std::int64_t count) {
  constexpr std::size_t kCopyBlock = 64 * 1024;
  std::unique_ptr<char[]> block(new char[kCopyBlock]);
  while (count > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyBlock));
    ssize_t n = ::pread(fd, block.get(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = n < 0 ? std::error_code(errno, std::system_category())
                      : make_error_code(std::errc::io_error);
      co_return failed_;
    }
    if (std::error_code ec = co_await sendBody({block.get(), static_cast<std::size_t>(n)}))
      co_return ec;
    offset += n;
    count -= n;
  }
  co_return std::error_code();
}

asio::awaitable<bool> Answer::finish() {
  if (failed_) co_return false;
  if (status_ == 0) status_ = 200;
  if (!headSent_) {
    readDeclaredLength();
    bool allowed = statusAllowsBody(status_);
    if (declared_ >= 0) {
      mode_ = isHead_ || !allowed ? Mode::kNoBody : Mode::kLength;
    } else if (allowed && (!isHead_ || heldSize_ > 0)) {
      std::size_t length = heldSize_;
      char digits[24];
      auto [p, e] = std::to_chars(digits, digits + sizeof digits, length);
      headers_.add("Content-Length", std::string(digits, p));
      declared_ = static_cast<std::int64_t>(length);
      mode_ = isHead_ ? Mode::kNoBody : Mode::kLength;
    } else {
      mode_ = Mode::kNoBody;
    }
    if (co_await sendHead({})) co_return false;
  } else if (mode_ == Mode::kChunked) {
    std::array<asio::const_buffer, 1> last = {asio::buffer("0\r\n\r\n", 5)};
    if (co_await conn_.sendAll(last)) co_return false;
  }
  if (mode_ == Mode::kLength && sent_ < declared_) co_return false;
  co_return !close_;
}

// ---- Connection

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
    if (served % kTurnRequests == 0)
      co_await asio::post(self->socket_.get_executor(), asio::use_awaitable);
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
  co_await sendAll(bufs);
}

asio::awaitable<std::error_code> Connection::sendAll(std::span<asio::const_buffer> bufs) {
  std::error_code ec;
  std::size_t n = socket_.write_some(bufs, ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
  std::size_t total = asio::buffer_size(bufs);
  if (!ec && n == total) co_return std::error_code();
  // Drop what went out; the rest is sent when the socket has room.
  std::size_t i = 0;
  while (i < bufs.size() && n >= bufs[i].size()) n -= bufs[i++].size();
  if (i < bufs.size()) bufs[i] += n;
  auto [e, sent] = co_await asio::async_write(socket_, bufs.subspan(i), kAsTuple);
  co_return e;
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
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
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
  RequestBody body(*this, req, info);
  req.body = &body;
  Answer answer(*this, req, body, info.keepAlive);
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

std::string endpointText(const tcp::endpoint& endpoint) {
  std::string out;
  asio::ip::address a = endpoint.address();
  if (a.is_v6()) {
    out = "[" + a.to_string() + "]";
  } else {
    out = a.to_string();
  }
  out += ':';
  out += std::to_string(endpoint.port());
  return out;
}

std::string errorDescription(const std::error_code& ec) {
  std::string text = ec.message();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace http::detail
