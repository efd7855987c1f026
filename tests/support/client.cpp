/*
 * Reads HTTP answers from a raw loopback socket so that tests can check framing byte by byte.
 * RawClient gathers received bytes in buffer_, and readResponse() offers them to parseResponse()
 * after each fill() until one answer is complete, then removes just the bytes it took. What
 * follows stays in buffer_ for the next read. eof_ tells an ended stream from a time-out, which
 * decides whether an answer without framing is complete.
 */
#include "support/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace support {

namespace {

// The whole of `s` must be digits of `base`: from_chars() stops at the first other character, so
// "12x" fails the end check, and a value too big for size_t fails through `ec`.
bool parseSize(std::string_view s, int base, std::size_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ParsedResponse> parseResponse(std::string_view bytes, bool noBody, bool closed,
                                            std::size_t& consumed, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<ParsedResponse> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  std::size_t headEnd = bytes.find("\r\n\r\n");
  // No error is set here, which is how the caller tells an unfinished answer from a broken one.
  if (headEnd == std::string_view::npos) return std::nullopt;
  ParsedResponse r;
  std::string_view head = bytes.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  std::size_t sp1 = statusLine.find(' ');
  if (sp1 == std::string_view::npos) return fail("no status code");
  r.version = std::string(statusLine.substr(0, sp1));
  std::string_view rest = statusLine.substr(sp1 + 1);
  std::size_t sp2 = rest.find(' ');
  std::size_t code = 0;
  if (!parseSize(rest.substr(0, sp2), 10, code)) return fail("bad status code");
  r.status = static_cast<int>(code);
  if (sp2 != std::string_view::npos) r.reason = std::string(rest.substr(sp2 + 1));
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("header without colon");
    r.headers.add(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }

  std::size_t pos = headEnd + 4;
  // These answers end at the empty line whatever their fields say; a 304 with Content-Length: 24
  // would otherwise wait for 24 bytes that never come.
  bool bodyless = noBody || r.status / 100 == 1 || r.status == 204 || r.status == 304;
  if (bodyless) {
    // nothing
  } else if (http::equalsIgnoreCase(r.headers.get("Transfer-Encoding"), "chunked")) {
    r.chunked = true;
    while (true) {
      std::size_t le = bytes.find("\r\n", pos);
      if (le == std::string_view::npos) return std::nullopt;
      std::string_view sizeText = bytes.substr(pos, le - pos);
      // Cuts off chunk extensions: "5;a=b" gives size 5.
      sizeText = sizeText.substr(0, sizeText.find(';'));
      std::size_t size = 0;
      if (!parseSize(trim(sizeText), 16, size)) return fail("bad chunk size");
      pos = le + 2;
      if (size == 0) {
        // Trailer fields, then the empty line.
        while (true) {
          std::size_t te = bytes.find("\r\n", pos);
          if (te == std::string_view::npos) return std::nullopt;
          bool last = te == pos;
          pos = te + 2;
          if (last) break;
        }
        break;
      }
      if (bytes.size() < pos + size + 2) return std::nullopt;
      r.body.append(bytes.substr(pos, size));
      if (bytes.substr(pos + size, 2) != "\r\n") return fail("chunk without CRLF");
      // Steps over the data and its CRLF to the next size line: a chunk of 3 moves 5 bytes.
      pos += size + 2;
    }
  } else if (const std::string* cl = r.headers.find("Content-Length")) {
    std::size_t n = 0;
    if (!parseSize(*cl, 10, n)) return fail("bad Content-Length");
    if (bytes.size() < pos + n) return std::nullopt;
    r.body = std::string(bytes.substr(pos, n));
    pos += n;
  } else {
    if (!closed) return std::nullopt;
    r.body = std::string(bytes.substr(pos));
    pos = bytes.size();
  }
  r.raw = std::string(bytes.substr(0, pos));
  consumed = pos;
  return r;
}

// The view points into `raw`, so it is valid only while this object lives unchanged.
std::string_view ParsedResponse::statusLine() const {
  std::string_view all(raw);
  return all.substr(0, all.find("\r\n"));
}

std::optional<std::string> ParsedResponse::header(std::string_view name) const {
  const std::string* value = headers.find(name);
  if (!value) return std::nullopt;
  return *value;
}

RawClient::RawClient(unsigned short port, std::chrono::milliseconds timeout) : timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, which connected() and send() report.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawClient::~RawClient() { close(); }

bool RawClient::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
    // default end the test process. The call may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

bool RawClient::fill(std::chrono::milliseconds wait) {
  if (fd_ < 0 || eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return false;
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    // A receive error counts as the end of the stream too, while a time-out returns above with
    // eof_ still false.
    eof_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<ParsedResponse> RawClient::readResponse(bool noBody) {
  while (true) {
    std::size_t used = 0;
    std::string error;
    // Parsing comes before reading because an earlier fill() may already have brought in this
    // answer.
    if (auto r = parseResponse(buffer_, noBody, eof_, used, &error)) {
      buffer_.erase(0, used);
      return r;
    }
    if (!error.empty()) return std::nullopt;
    // The time-out applies to each fill(), so a server that keeps sending small pieces can hold
    // this loop longer than timeout_.
    if (!fill()) {
      if (!eof_) return std::nullopt;
      // One last try: an answer that runs to the close is complete now.
      if (auto r = parseResponse(buffer_, noBody, true, used, nullptr)) {
        buffer_.erase(0, used);
        return r;
      }
      return std::nullopt;
    }
  }
}

std::string RawClient::readAll() {
  while (fill()) {
  }
  std::string all = std::move(buffer_);
  // A moved-from string has unspecified contents.
  buffer_.clear();
  return all;
}

std::string RawClient::readBytes(std::size_t n) {
  while (buffer_.size() < n && fill()) {
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, out.size());
  return out;
}

bool RawClient::readable(std::chrono::milliseconds wait) {
  if (!buffer_.empty() || eof_) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

bool RawClient::closedByPeer() { return closedByPeer(timeout_); }

bool RawClient::closedByPeer(std::chrono::milliseconds wait) {
  if (!buffer_.empty()) return false;
  // Bytes that arrive here stay in buffer_ for a later read.
  if (fill(wait)) return false;
  return eof_;
}

void RawClient::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close() harmless, such as the destructor's after reset().
  fd_ = -1;
}

void RawClient::reset() {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes closing send RST instead of FIN, so the option has to be set
  // before close().
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
  eof_ = true;
}

std::optional<ParsedResponse> roundTrip(unsigned short port, std::string_view request,
                                        bool noBody) {
  RawClient client(port);
  // Also covers a failed connect.
  if (!client.send(request)) return std::nullopt;
  return client.readResponse(noBody);
}

}  // namespace support
