// Long writes give the other work of their event loop a turn between pieces. The sending end is
// one end of a local stream socket pair whose send buffer holds everything at once, so no write
// ever waits for room and every turn counted comes from the pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "http/parser.hpp"
#include "http/read_buffer.hpp"
#include "http/request.hpp"
#include "http/request_body.hpp"
#include "http/response_framer.hpp"
#include "support/thread_hand_off.hpp"

namespace {

using asio::ip::tcp;
using http::detail::kSendPieceBytes;

// The letters repeat every 26 bytes, as 7 and 26 share no factor; salt 1 starts with b, i, p.
// Texts made with the different small salts used here differ at every index, so one cannot pass
// for another.
std::string pattern(std::size_t size, char salt) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
  return s;
}

class Send : public ::testing::Test {
 protected:
  void SetUp() override { openPair(); }
  // Apart from SetUp so that a test can ask for a fresh pair. The caller must have closed socket_
  // and peer_ first: assign() refuses an open socket, and peer_ is simply overwritten.
  void openPair() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int big = 8 << 20;  // the kernel caps it; what it grants still holds the texts below
    ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big), 0);
    // Only the sending end is non-blocking. The peer keeps blocking reads, so a reader waits for
    // more bytes or the end of the stream.
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    socket_.assign(tcp::v4(), fds[0]);
    peer_ = fds[1];
  }
  void TearDown() override { ::close(peer_); }

  // Runs `send` on the loop beside a coroutine that counts its turns until the send is done.
  std::size_t turnsDuring(std::function<asio::awaitable<void>()> send) {
    bool done = false;
    std::size_t turns = 0;
    auto ex = io_.get_executor();
    // Spawned first, so that it has counted once and queued itself before the send starts. A send
    // that never yields then sees before = 1 and finishes with turns still 1, which gives 0.
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          while (!done) {
            ++turns;
            // Posting puts the counter behind whatever is already queued, so it counts once per
            // pass and cannot keep the send from running.
            co_await asio::post(ex, asio::use_awaitable);
          }
        },
        asio::detached);
    std::size_t before = 0;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          before = turns;
          co_await send();
          done = true;
        },
        asio::detached);
    io_.run();
    // run() leaves the context stopped once it is out of work; without the restart a second call
    // in the same test would return at once.
    io_.restart();
    return turns - before;
  }

  std::string readAll() {
    // Closing the sending end lets the loop below end: read() returns 0 after the last buffered
    // byte, where it would otherwise block.
    socket_.close();
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(peer_, buf, sizeof buf)) > 0;) got.append(buf, n);
    return got;
  }

  // Declared before socket_, which is built on it and must be destroyed first.
  asio::io_context io_{1};
  tcp::socket socket_{io_};
  int peer_ = -1;
};

TEST_F(Send, ALongSendGivesTheLoopATurnAfterEveryPiece) {
  const std::string head = "head\r\n", body = pattern(8 * kSendPieceBytes + 123, 1);
  const std::string tail = "\r\n";
  // The empty buffer in the middle checks that a send goes on past it to the tail.
  std::array<asio::const_buffer, 4> bufs = {asio::buffer(head), asio::buffer(body),
                                            asio::const_buffer(), asio::buffer(tail)};
  http::detail::SendResult result;
  std::size_t turns = turnsDuring(
      [&]() -> asio::awaitable<void> { result = co_await http::detail::sendAll(socket_, bufs); });
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.bytes, head.size() + body.size() + tail.size());
  // The total is eight pieces and 131 bytes (6 + 123 + 2), so there are at least eight gaps
  // between pieces.
  EXPECT_GE(turns, 8u);
  EXPECT_EQ(readAll(), head + body + tail);
}

TEST_F(Send, AShortSendTakesNoTurn) {
  // Exactly one piece, the longest text that has no gap in it.
  const std::string body = pattern(kSendPieceBytes, 2);
  std::array<asio::const_buffer, 1> bufs = {asio::buffer(body)};
  std::size_t turns = turnsDuring(
      [&]() -> asio::awaitable<void> { co_await http::detail::sendAll(socket_, bufs); });
  EXPECT_EQ(turns, 0u);
  EXPECT_EQ(readAll(), body);
}

TEST_F(Send, ASendThatWaitsForRoomStillDeliversEveryByteInOrder) {
  int small = 16 << 10;
  ASSERT_EQ(::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string a = pattern(3 * kSendPieceBytes + 5, 3), b = pattern(kSendPieceBytes / 3, 4);
  std::array<asio::const_buffer, 3> bufs = {asio::buffer(a), asio::const_buffer(), asio::buffer(b)};
  std::string got;
  // The peer has to be drained while the send runs, since nothing else makes room in the small
  // buffer. `got` belongs to this thread until the join.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(peer_, buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  http::detail::SendResult result;
  turnsDuring([&]() -> asio::awaitable<void> {
    result = co_await http::detail::sendAll(socket_, bufs);
    // Ends the reader's loop; without it the join below would wait forever.
    socket_.close();
  });
  reader.join();
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.bytes, a.size() + b.size());
  EXPECT_EQ(got, a + b);
}

// The framer's streamed writes and file bytes: each is short, together they are long.
class FramerSend : public Send {
 protected:
  void SetUp() override {
    Send::SetUp();
    req_.method = "GET";
    body_ = std::make_unique<http::detail::RequestBody>(socket_, buffer_, req_, info_);
    framer_ = std::make_unique<http::detail::ResponseFramer>(socket_, req_, *body_, true);
  }
  // Frames the next answer with a hand-off that runs each job on a thread of its own.
  void useHandOff() {
    handOff_ = support::threadHandOff(handOffs_);
    // A framer carries one answer, so this replaces the one from SetUp. It gets the address of
    // handOff_, a member declared before framer_ and so destroyed after it.
    framer_ =
        std::make_unique<http::detail::ResponseFramer>(socket_, req_, *body_, true, &handOff_);
  }
  // The body of the one answer the peer got.
  std::string answerBody() {
    std::string got = readAll();
    std::size_t end = got.find("\r\n\r\n");
    // Without the check, npos + 4 would wrap round to 3 and return most of a broken answer as its
    // body.
    return end == std::string::npos ? "(no head)" : got.substr(end + 4);
  }

  http::HandOff handOff_;
  int handOffs_ = 0;
  http::Request req_;
  http::HeadInfo info_;
  http::detail::ReadBuffer buffer_;
  std::unique_ptr<http::detail::RequestBody> body_;
  std::unique_ptr<http::detail::ResponseFramer> framer_;
};

TEST_F(FramerSend, StreamedWritesTakeTurns) {
  // A quarter of a piece: no single write is long enough to be cut, so turns come only if the
  // bytes are counted across writes.
  const std::string block = pattern(kSendPieceBytes / 4, 5);
  constexpr int kBlocks = 32;  // eight pieces
  // A declared length keeps the body free of chunk framing, so the bytes after the head can be
  // compared as they are.
  framer_->headers().set("Content-Length", std::to_string(kBlocks * block.size()));
  std::size_t turns = turnsDuring([&]() -> asio::awaitable<void> {
    for (int i = 0; i < kBlocks; ++i) EXPECT_FALSE(co_await framer_->write(block));
    EXPECT_TRUE(co_await framer_->finish());
  });
  // Eight pieces have seven gaps between them; none is asked for after the last.
  EXPECT_GE(turns, 7u);
  std::string got = readAll();
  std::string body;
  for (int i = 0; i < kBlocks; ++i) body += block;
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), body);
}

TEST_F(FramerSend, FileBytesTakeTurns) {
  char path[] = "/tmp/send_test.XXXXXX";
  // mkstemp() writes the name into the array. The file, unlinked at once, lives on until its
  // descriptor is closed.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  const std::string content = pattern(8 * kSendPieceBytes + 77, 6);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  framer_->headers().set("Content-Length", std::to_string(content.size()));
  std::int64_t written = 0;
  std::size_t turns = turnsDuring([&]() -> asio::awaitable<void> {
    EXPECT_FALSE(
        co_await framer_->writeFile(fd, 0, static_cast<std::int64_t>(content.size()), written));
    EXPECT_TRUE(co_await framer_->finish());
  });
  ::close(fd);
  EXPECT_EQ(written, static_cast<std::int64_t>(content.size()));
  EXPECT_GE(turns, 7u);
  std::string got = readAll();
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), content);
}

// A body of kHandOffBytes or more is sent by the hand-off, a shorter one by the loop; the bytes
// are the same either way.
TEST_F(FramerSend, LongBodiesAndFilesGoToTheHandOff) {
  using http::detail::kHandOffBytes;
  struct Case {
    std::size_t size;
    bool file;
    bool handedOff;
  } cases[] = {
      {kHandOffBytes / 2, false, false},    {kHandOffBytes, false, true},
      {3 * kHandOffBytes + 5, false, true}, {kHandOffBytes / 2, true, false},
      {3 * kHandOffBytes + 5, true, true},
  };
  for (const Case& c : cases) {
    // The loop variable is a reference, so its address tells the first case, which uses the pair
    // from SetUp. socket_ was already closed by answerBody(); only the peer is left to close.
    if (&c != cases) {  // the last case read its answer and closed its end
      ::close(peer_);
      openPair();
    }
    // Cleared for each case, or an earlier hand-off would count for a later short body.
    handOffs_ = 0;
    useHandOff();
    const std::string content = pattern(c.size, 7);
    framer_->headers().set("Content-Length", std::to_string(content.size()));
    int fd = -1;
    if (c.file) {
      char path[] = "/tmp/send_test.XXXXXX";
      fd = ::mkstemp(path);
      ASSERT_GE(fd, 0);
      ::unlink(path);
      ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    turnsDuring([&]() -> asio::awaitable<void> {
      std::int64_t written = 0;
      std::error_code ec = c.file ? co_await framer_->writeFile(fd, 0, c.size, written)
                                  : co_await framer_->write(content);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(co_await framer_->finish());
    });
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(handOffs_ > 0, c.handedOff) << c.size << (c.file ? " file" : "");
    // Compared inside EXPECT_TRUE so that a failure prints the size and kind of the case, not two
    // long bodies.
    EXPECT_TRUE(answerBody() == content) << c.size << (c.file ? " file" : "");
  }
}

}  // namespace
