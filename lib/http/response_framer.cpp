/*
 * Turns the handler's writes into one HTTP answer on the connection's socket. Small bodies collect
 * in held_ until finish() can state their length; a write that does not fit there picks a framing
 * mode, and sendHead sends the head with the held bytes. Later bytes go through sendBody, or
 * through sendfile for files that need no chunk framing. Memory buffers end up in sendAll, which
 * cuts them into pieces and yields to the event loop between them. sent_ carries the progress that
 * the length checks, the turns and writeFile's result rely on, while failed_ stops further output
 * and close_ decides whether the connection may be used again.
 */
#include "http/response_framer.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>

#include "http/parser.hpp"
#include "http/status.hpp"
#include "util/http_date.hpp"

namespace http::detail {
namespace {

using asio::ip::tcp;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The most of an unread request body that is read and dropped to keep the connection.
constexpr std::uint64_t kMaxDiscard = 256 * 1024;

// The Date header's value, formatted once per second and thread.
std::string_view currentHttpDate() {
  // Being per thread, the cache needs no lock. The returned view points into `text`, which a later
  // call on this thread may rewrite, so the caller has to copy it at once.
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
  // If the thread had SIGPIPE blocked already, the mask has not changed and a pending signal may
  // be someone else's, so both are left alone.
  if (!sigismember(&old, SIGPIPE)) {
    // The signal can come with a partial success, not only with EPIPE.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      // A zero timeout makes this a poll: it takes the pending signal and does not sleep.
      timespec none{};
      sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // The calls since sendfile may have changed errno, which the caller reads to tell EAGAIN from a
  // real failure.
  errno = err;
  return n;
}

// Whether `bytes` at once go to the hand-off.
bool handsOver(const HandOff* handOff, std::uint64_t bytes) {
  return handOff && *handOff && bytes >= kHandOffBytes;
}

}  // namespace

bool ResponseFramer::turnDue() const {
  // With writes of 16 KiB, 32 of them reach the 512 KiB of a piece, so the turn comes before the
  // 33rd.
  return sent_ - turnedAt_ >= static_cast<std::int64_t>(kSendPieceBytes);
}

ResponseFramer::ResponseFramer(tcp::socket& socket, const Request& req, RequestBody& body,
                               bool keepAlive, const HandOff* handOff)
    : socket_(socket),
      handOff_(handOff),
      req_(req),
      body_(body),
      close_(!keepAlive),
      isHead_(req.method == "HEAD") {}

std::error_code ResponseFramer::admit() {
  if (failed_) return failed_;
  // The first write fixes the status: writeHeader changes it only while it is 0. It must be set
  // before the check below, which needs a real code.
  if (status_ == 0) status_ = 200;
  if (!statusAllowsBody(status_)) return make_error_code(std::errc::operation_not_permitted);
  return {};
}

void ResponseFramer::readDeclaredLength() {
  declared_ = -1;
  if (const std::string* cl = headers_.find("Content-Length")) {
    std::int64_t n = 0;
    auto [p, err] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    // The whole value has to be a number that fits and is not negative: "120" counts, while
    // "120kb", "-5" and an empty value do not. A bad field is removed before the head is built, so
    // the client never sees a length that the framing does not follow.
    if (err == std::errc() && p == cl->data() + cl->size() && n >= 0 && !cl->empty()) {
      declared_ = n;
    } else {
      headers_.remove("Content-Length");
    }
  }
}

void ResponseFramer::chooseStreamingMode() {
  readDeclaredLength();
  // The order matters: a HEAD request or a bodiless status rules out body bytes even when a length
  // is declared. HTTP/1.0 knows no chunks, so without a length only the end of the connection can
  // mark the end of the body.
  if (isHead_ || !statusAllowsBody(status_ ? status_ : 200))
    mode_ = Mode::kNoBody;
  else if (declared_ >= 0)
    mode_ = Mode::kLength;
  else if (req_.versionMajor == 1 && req_.versionMinor == 0)
    mode_ = Mode::kUntilClose;
  else
    mode_ = Mode::kChunked;
  // Set before buildHead runs, which derives the Connection field from it.
  if (mode_ == Mode::kUntilClose) close_ = true;
}

// Needs status_ and mode_ to be settled. It can still set close_, when the handler's own
// Connection field says "close", and finish() then ends the connection.
void ResponseFramer::buildHead() {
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
      // As a signed char, a byte from 0x80 up would be negative and be blanked with the control
      // bytes, which would break UTF-8 text. The replacement keeps the length: a CR LF pair
      // becomes two spaces.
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
    // An HTTP/1.0 connection closes by default, so there the field is sent only to a client that
    // asked for keep-alive or on the server's own refusal.
    if (close_ && (!v10 || askedKeepAlive || own_))
      head_ += "Connection: close\r\n";
    else if (!close_ && v10)
      head_ += "Connection: keep-alive\r\n";
  }
  head_ += "\r\n";
}

asio::awaitable<std::error_code> ResponseFramer::sendHead(std::string_view more, bool fileFollows) {
  // The rest of the request body must be out of the way before the answer starts.
  if (!body_.finished() && !body_.abandoned()) {
    // This has to be tested before discard(), whose first read would send the interim 100 and
    // invite the very body that nobody wants. Whether the client sends the body anyway is unknown,
    // so the connection cannot be reused.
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
  // Bytes beyond the declared length would be taken for the start of the next answer. With 10
  // declared, 8 held and 5 in `more`, `more` is cut to 2.
  if (mode_ == Mode::kLength) {
    std::uint64_t room = static_cast<std::uint64_t>(declared_);
    if (held.size() > room) held = held.substr(0, room);
    room -= held.size();
    if (more.size() > room) more = more.substr(0, room);
  }
  std::size_t bodyBytes = held.size() + more.size();
  char sizeLine[24];
  std::size_t sizeLen = 0;
  // Held bytes and `more` share one chunk: 600 and 2000 bytes give the size line "a28". An empty
  // body part gets no chunk here, since a chunk of size 0 would end the body.
  if (mode_ == Mode::kChunked && bodyBytes > 0) {
    auto [p, e] = std::to_chars(sizeLine, sizeLine + 16, bodyBytes, 16);
    *p++ = '\r';
    *p++ = '\n';
    sizeLen = static_cast<std::size_t>(p - sizeLine);
  }
  std::array<asio::const_buffer, 5> bufs = {asio::buffer(head_), asio::buffer(sizeLine, sizeLen),
                                            asio::buffer(held), asio::buffer(more),
                                            asio::buffer("\r\n", sizeLen ? 2 : 0)};
  // With no-delay on, a head sent alone is a segment of its own, and the client wakes twice.
  // The file's bytes follow at once (sendfile, whose last piece pushes the lot), or the
  // connection fails and its close sends what waits.
  const bool wait = fileFollows && mode_ == Mode::kLength &&
                    declared_ > sent_ + static_cast<std::int64_t>(bodyBytes);
  // MSG_MORE is used only when declared bytes are still due after this send; otherwise nothing
  // would follow to push the head out.
  std::error_code ec = (co_await sendAll(socket_, bufs, wait ? MSG_MORE : 0, handOff_)).error;
  if (ec) failed_ = ec;
  sent_ += static_cast<std::int64_t>(bodyBytes);
  co_return ec;
}

asio::awaitable<std::error_code> ResponseFramer::sendBody(std::string_view data) {
  if (mode_ == Mode::kNoBody || data.empty()) co_return std::error_code();
  std::error_code excess;
  if (mode_ == Mode::kLength) {
    std::uint64_t room = static_cast<std::uint64_t>(declared_ - sent_);
    // What fits is still sent, and the surplus is reported afterwards. With 100 declared and 90
    // sent, a write of 30 sends 10 and gives message_size; failed_ stays clear, as the framing is
    // intact.
    if (data.size() > room) {
      data = data.substr(0, room);
      excess = make_error_code(std::errc::message_size);
    }
    if (data.empty()) co_return excess;
  }
  if (turnDue()) co_await takeTurn();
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
    auto [err, n] = co_await sendAll(socket_, bufs, 0, handOff_);
    ec = err;
    // Counts only bytes of `data`, without the chunk framing. For 100 bytes the size line "64"
    // takes 4 with its line end: 50 bytes out mean 46 of data, and 105 out are capped at 100.
    dataSent = std::min(data.size(), n > sizeLen ? n - sizeLen : 0);
  } else {
    std::array<asio::const_buffer, 1> bufs = {asio::buffer(data)};
    auto [err, n] = co_await sendAll(socket_, bufs, 0, handOff_);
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

asio::awaitable<std::error_code> ResponseFramer::write(std::string_view data) {
  if (std::error_code ec = admit()) co_return ec;
  if (data.empty()) co_return std::error_code();
  if (!headSent_) {
    // A total of exactly kHoldBack still fits. The bytes are copied, so the caller's data need not
    // outlive the call.
    if (heldSize_ + data.size() <= kHoldBack) {
      std::memcpy(held_.data() + heldSize_, data.data(), data.size());
      heldSize_ += data.size();
      co_return std::error_code();
    }
    chooseStreamingMode();
    co_return co_await sendHead(data);
  }
  // sendBody returns early in this mode without counting, so the bytes are counted here.
  if (mode_ == Mode::kNoBody) sent_ += static_cast<std::int64_t>(data.size());
  co_return co_await sendBody(data);
}

asio::awaitable<std::error_code> ResponseFramer::writeFile(int fd, std::int64_t offset,
                                                           std::int64_t count,
                                                           std::int64_t& written) {
  written = 0;
  if (std::error_code ec = admit()) co_return ec;
  if (count <= 0) co_return std::error_code();
  // A small file joins the held bytes, so that finish() can still give the whole answer a length.
  if (!headSent_ && heldSize_ + static_cast<std::uint64_t>(count) <= kHoldBack) {
    std::size_t want = static_cast<std::size_t>(count);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, held_.data() + heldSize_ + got, want - got, offset + got);
      if (n < 0 && errno == EINTR) continue;
      // heldSize_ has not moved yet, so bytes of a partial read are dropped. Nothing has been sent
      // and failed_ is not set, so the handler can still write something else.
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
    if (std::error_code ec = co_await sendHead({}, true)) co_return ec;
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
  // Chunked framing needs size lines around the data, which sendfile cannot add, so those bytes
  // are copied through sendBody.
  std::error_code ec = mode_ == Mode::kChunked ? co_await copyFileBytes(fd, offset, count)
                                               : co_await sendFileBytes(fd, offset, count);
  written = sent_ - before;
  co_return ec ? ec : excess;
}

asio::awaitable<std::error_code> ResponseFramer::sendFileBytes(int fd, std::int64_t offset,
                                                               std::int64_t count) {
  // The connection made its socket non-blocking when it took it over.
  tcp::socket& s = socket_;
  // sendfile moves this offset forward itself and leaves the descriptor's own file position alone.
  off_t off = static_cast<off_t>(offset);
  std::int64_t left = count;
  bool first = true;
  // One sendfile of at most a piece: 0 when bytes went, else the errno of the failure
  // (kShortFile for a file shorter than promised).
  constexpr int kShortFile = -1;
  auto piece = [&]() -> int {
    ssize_t n =
        sendfileQuietly(s.native_handle(), fd, &off,
                        static_cast<std::size_t>(std::min<std::int64_t>(left, kSendPieceBytes)));
    if (n == 0) return kShortFile;
    // An interrupted call counts as success without progress: `left` is unchanged and the loop
    // tries again.
    if (n < 0) return errno == EINTR ? 0 : errno;
    left -= n;
    sent_ += n;
    first = false;
    return 0;
  };
  while (left > 0) {
    int err = 0;
    if (handsOver(handOff_, static_cast<std::uint64_t>(left))) {
      // The job changes err, left, off and sent_ by reference, so this coroutine must stay
      // suspended until the job is done. It stops at the first error, EAGAIN included, and the
      // wait for room happens back here.
      co_await (*handOff_)([&] {
        do err = piece();
        while (err == 0 && left > 0);
      });
    } else {
      if (turnDue()) co_await takeTurn();
      err = piece();
    }
    if (err == 0) continue;
    if (err == EAGAIN) {
      auto [e] = co_await s.async_wait(tcp::socket::wait_write, kAsTuple);
      if (e) {
        failed_ = e;
        co_return e;
      }
      continue;
    }
    if (err == kShortFile) {  // the framing cannot be kept
      // The head has already promised these bytes, so the answer cannot be completed; with failed_
      // set, finish() gives up the connection.
      failed_ = make_error_code(std::errc::io_error);
      co_return failed_;
    }
    // These codes on the first try mean that sendfile does not work for this descriptor. No byte
    // has gone out, so the copy can start at the same offset.
    if (first && (err == EINVAL || err == ENOSYS)) {
      co_return co_await copyFileBytes(fd, static_cast<std::int64_t>(off), left);
    }
    failed_ = std::error_code(err, std::system_category());
    co_return failed_;
  }
  co_return std::error_code();
}

asio::awaitable<std::error_code> ResponseFramer::copyFileBytes(int fd, std::int64_t offset,
                                                               std::int64_t count) {
  constexpr std::size_t kCopyBlock = 64 * 1024;
  std::unique_ptr<char[]> block(new char[kCopyBlock]);
  while (count > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyBlock));
    ssize_t n = ::pread(fd, block.get(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means that the file ended before `count` bytes, which is treated as a failure
    // like a read error.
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

asio::awaitable<bool> ResponseFramer::finish() {
  if (failed_) co_return false;
  if (status_ == 0) status_ = 200;
  if (!headSent_) {
    readDeclaredLength();
    bool allowed = statusAllowsBody(status_);
    if (declared_ >= 0) {
      mode_ = isHead_ || !allowed ? Mode::kNoBody : Mode::kLength;
    } else if (allowed && (!isHead_ || heldSize_ > 0)) {
      // The handler is done and all its bytes are held, so their number is the length; an answer
      // without any gets 0. For HEAD the length is stated but the bytes are not sent, and a HEAD
      // answer with nothing held gets no length, as the true one is unknown.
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
    // The chunk of size 0 and the empty line after it end the body.
    std::array<asio::const_buffer, 1> last = {asio::buffer("0\r\n\r\n", 5)};
    if ((co_await sendAll(socket_, last)).error) co_return false;
  }
  // The client still waits for the missing bytes and would take the next answer for them.
  if (mode_ == Mode::kLength && sent_ < declared_) co_return false;
  co_return !close_;
}

asio::awaitable<void> ResponseFramer::takeTurn() {
  turnedAt_ = sent_;
  co_await letOthersGo(socket_);
}

namespace {

// The part of a buffer sequence not sent yet.
class Unsent {
 public:
  // Keeps only a view, so the array of buffers and the bytes behind it must live until the send is
  // over.
  explicit Unsent(std::span<const asio::const_buffer> bufs)
      : bufs_(bufs), left_(asio::buffer_size(bufs)) {}
  std::size_t size() const { return left_; }

  // Sends at most kSendPieceBytes of it; adds what went to `sent`.
  std::error_code sendPiece(tcp::socket& socket, int flags, std::size_t& sent) {
    std::array<asio::const_buffer, 8> piece;
    std::size_t count = 0, size = 0;
    // Fills one piece from the first unsent byte on. With a head of 100 bytes and a body of
    // 614400, the piece takes 100 and 524188 bytes, 524288 in all.
    for (std::size_t i = first_; i < bufs_.size() && count < piece.size(); ++i) {
      asio::const_buffer b =
          asio::buffer(bufs_[i] + (i == first_ ? offset_ : 0), kSendPieceBytes - size);
      if (b.size() == 0) continue;
      piece[count++] = b;
      size += b.size();
    }
    std::error_code ec;
    std::size_t n =
        socket.send(std::span(piece.data(), count), size == left_ ? flags : flags | MSG_MORE, ec);
    sent += n;
    left_ -= n;
    offset_ += n;
    // Steps over the buffers that went out whole, and over empty ones. After that full piece
    // offset_ falls from 524288 to 524188 in the second buffer, and 90212 bytes are left.
    while (first_ < bufs_.size() && offset_ >= bufs_[first_].size())
      offset_ -= bufs_[first_++].size();
    return ec;
  }

 private:
  std::span<const asio::const_buffer> bufs_;
  std::size_t left_;
  std::size_t first_ = 0, offset_ = 0;  // the first byte not sent: bufs_[first_] + offset_
};

}  // namespace

asio::awaitable<SendResult> sendAll(tcp::socket& socket, std::span<const asio::const_buffer> bufs,
                                    int flags, const HandOff* handOff) {
  Unsent rest(bufs);
  SendResult result;
  while (rest.size() > 0) {
    std::error_code ec;
    if (handsOver(handOff, rest.size())) {
      co_await (*handOff)([&] {
        // Once started, the job goes on below kHandOffBytes too, until all is sent or the socket
        // refuses.
        do ec = rest.sendPiece(socket, flags, result.bytes);
        while (!ec && rest.size() > 0);
      });
    } else {
      ec = rest.sendPiece(socket, flags, result.bytes);
    }
    if (rest.size() == 0) break;
    if (!ec) {
      co_await letOthersGo(socket);
      continue;
    }
    // A full socket is no failure: the loop waits until it is writable and goes on at the same
    // byte. On a real error result.bytes still tells how much went out.
    if (!isWouldBlock(ec)) {
      result.error = ec;
      break;
    }
    auto [e] = co_await socket.async_wait(tcp::socket::wait_write, kAsTuple);
    if (e) {
      result.error = e;
      break;
    }
  }
  co_return result;
}

asio::awaitable<void> letOthersGo(tcp::socket& socket) {
  // post never runs the continuation inline; it queues it, so handlers already waiting in the loop
  // get to run.
  co_await asio::post(socket.get_executor(), asio::use_awaitable);
}

}  // namespace http::detail
