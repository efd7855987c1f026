/*
 * Runs an HTTP server for tests on its own threads, talks to it over a blocking loopback socket,
 * and captures what the process writes to standard output. On the client side, fill() appends
 * received bytes to pending_, and the reading methods take theirs from its front. Bytes past the
 * end of one answer therefore stay there for the next read, which lets several answers arrive
 * together.
 */
#include "test_helpers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "http/headers.hpp"
#include "util/stdout.hpp"

namespace httptest {

// Listening and reading the port come before the threads start, so a failed listen throws with no
// thread left to join.
RunningServer::RunningServer(http::Handler handler, std::string address, unsigned threads) {
  server_ = std::make_unique<http::Server>(io_.get_executor(), std::move(handler), log_);
  std::string err;
  if (!server_->listen(address, err)) throw std::runtime_error(err);
  port_ = server_->localPort();
  asio::co_spawn(io_, server_->serve(), asio::detached);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

RunningServer::~RunningServer() {
  // Stopping first makes each run() return; otherwise the joins could wait forever.
  io_.stop();
  for (std::thread& t : threads_) t.join();
}

std::optional<std::string> Answer::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (http::equalsIgnoreCase(n, name)) return v;
  return std::nullopt;
}

Client::Client(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("connect failed");
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// False means five seconds of silence, a poll error, or the end of the connection. Only a failed
// or empty recv sets eof_, so after a timeout a later call may still get data.
bool Client::fill() {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool Client::readable(std::chrono::milliseconds wait) {
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

bool Client::closed(std::chrono::milliseconds wait) {
  if (!pending_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  // Peeking leaves the byte in the socket for a later fill().
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
  return n <= 0;
}

std::string Client::readBytes(std::size_t n) {
  while (pending_.size() < n && fill()) {
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  return out;
}

std::string Client::readToEnd() {
  while (fill()) {
  }
  std::string out;
  out.swap(pending_);
  return out;
}

void Client::reset() {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close() send a reset instead of an orderly shutdown.
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
  eof_ = true;
}

// Nothing leaves pending_ until the whole answer is there, so after nullopt the partial bytes
// remain for another try.
std::optional<Answer> Client::read(bool noBody) {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  Answer a;
  // Keeps the last field's line ending so every line has one to find: in "HTTP/1.1 200 OK\r\nA:
  // b\r\n\r\n" end is 21, head has 23 characters, and pos goes 15, 17, 23.
  std::string head = pending_.substr(0, end + 2);
  std::size_t pos = head.find("\r\n");
  a.statusLine = head.substr(0, pos);
  for (pos += 2; pos < head.size();) {
    std::size_t eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol - pos);
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    a.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  std::size_t used = end + 4;
  int status = std::atoi(a.statusLine.c_str() + 9);
  bool bodyless = noBody || status == 204 || status == 304 || (status >= 100 && status < 200);
  if (bodyless) {
  } else if (auto cl = a.header("Content-Length")) {
    std::size_t n = std::stoul(*cl);
    while (pending_.size() < used + n)
      if (!fill()) return std::nullopt;
    a.body = pending_.substr(used, n);
    used += n;
  } else if (a.header("Transfer-Encoding")) {
    a.chunked = true;
    for (;;) {
      std::size_t eol;
      while ((eol = pending_.find("\r\n", used)) == std::string::npos)
        if (!fill()) return std::nullopt;
      std::size_t size = std::stoul(pending_.substr(used, eol - used), nullptr, 16);
      // Waits for the data and its line ending: with used at 100, "5\r\nhello\r\n" gives eol 101
      // and needs 110 bytes, where the next chunk starts.
      while (pending_.size() < eol + 2 + size + 2)
        if (!fill()) return std::nullopt;
      a.body += pending_.substr(eol + 2, size);
      used = eol + 2 + size + 2;
      if (size == 0) break;
    }
  } else {
    // With no declared length, the body runs until fill() gives up.
    while (fill()) {
    }
    used = pending_.size();
    a.body = pending_.substr(end + 4);
  }
  a.raw = pending_.substr(0, used);
  pending_.erase(0, used);
  return a;
}

StdoutCapture::StdoutCapture() {
  // Text buffered earlier must reach the real output before descriptor 1 is redirected.
  std::fflush(stdout);
  char name[] = "/tmp/http_stdout_XXXXXX";
  file_ = ::mkstemp(name);
  ::unlink(name);
  saved_ = ::dup(1);
  ::dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  util::flushStdout();  // queued lines land in the capture, not after it
  ::dup2(saved_, 1);
  ::close(saved_);
  ::close(file_);
}

std::string StdoutCapture::text() const {
  util::flushStdout();
  std::string out;
  char buf[4096];
  off_t off = 0;
  ssize_t n;
  // Descriptor 1 shares its file offset with file_, so pread keeps its own and later output still
  // appends.
  while ((n = ::pread(file_, buf, sizeof buf, off)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    off += n;
  }
  return out;
}

}  // namespace httptest
