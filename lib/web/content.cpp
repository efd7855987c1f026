/*
 * Answers a request with an open file. serveContent checks the conditional headers before it
 * touches the descriptor, then decides whether Range counts, finds the content type and measures
 * the size by seeking to the end. Only then does it hand over to sendWhole or sendRanges, which
 * copy the file by explicit offsets. Headers have to be set or removed before writeHeader, because
 * that call commits the answer.
 */
#include "web/content.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "util/hex.hpp"
#include "util/http_date.hpp"
#include "web/field_list.hpp"
#include "web/mime.hpp"
#include "web/sniff.hpp"

namespace web {

namespace detail {

namespace {
// Shuts out the double quote (0x22), space, control bytes and DEL, so a scan stops at the closing
// quote. Bytes from 0x80 up pass, which is why the parameter is unsigned.
bool isEtagChar(unsigned char b) { return b == 0x21 || (b >= 0x23 && b != 0x7F); }
}  // namespace

// Tags are stepped over, not compared: "a", W/"b", * reaches the star and gives true, while abc, *
// gives false at abc. Each round that goes on removes at least the two quotes, so the loop ends.
bool entityTagListHasStar(std::string_view list) {
  std::string_view s = list;
  while (true) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == ','))
      s.remove_prefix(1);
    if (s.empty()) return false;
    if (s.front() == '*') return true;
    if (s.starts_with("W/")) s.remove_prefix(2);
    if (s.empty() || s.front() != '"') return false;
    std::size_t i = 1;
    while (i < s.size() && isEtagChar(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size() || s[i] != '"') return false;
    s.remove_prefix(i + 1);
  }
}

bool ifRangeHolds(std::string_view value, std::int64_t modSec) {
  if (value.starts_with("\"") || value.starts_with("W/")) return false;
  std::optional<std::time_t> date = util::parseHttpDate(value);
  return date && static_cast<std::int64_t>(*date) == modSec;
}

// With boundary B, type text/plain, size 10 and the ranges 0-1 and 5-6, the heads take 62 and 64
// bytes, the ranges 2 each and the tail 9, so contentLength is 139.
MultipartLayout multipartLayout(std::string_view boundary, std::string_view contentType,
                                const std::vector<ByteRange>& ranges, std::int64_t size) {
  MultipartLayout layout;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const ByteRange& r = ranges[i];
    // From the second part on, a line break must end the previous part's bytes before the
    // delimiter; the first part has nothing before it.
    std::string head = i == 0 ? "" : "\r\n";
    head += "--";
    head += boundary;
    head += "\r\nContent-Range: bytes " + std::to_string(r.start) + "-" + std::to_string(r.last()) +
            "/" + std::to_string(size) + "\r\nContent-Type: ";
    head += contentType;
    head += "\r\n\r\n";
    // The length is added before the move below, since a moved-from string no longer has a
    // dependable size.
    layout.contentLength += static_cast<std::int64_t>(head.size()) + r.length;
    layout.heads.push_back(std::move(head));
  }
  layout.tail = "\r\n--" + std::string(boundary) + "--\r\n";
  layout.contentLength += static_cast<std::int64_t>(layout.tail.size());
  return layout;
}

std::string randomBoundary() {
  unsigned char bytes[30];
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop goes
  // on until all 30 are there.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) util::appendHexByte(out, b);
  return out;
}

namespace {

// Answers with a short plain-text message; headers that described the file go first.
asio::awaitable<Error> plainError(Response& r, int status, std::string message) {
  http::Headers& h = r.headers();
  // These must go before the commit below. Content-Range is left alone, so the 416 answer that
  // sets it still carries the file's size.
  for (const char* name :
       {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified", "Content-Length"})
    h.remove(name);
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  r.writeHeader(status);
  message += '\n';
  co_await r.write(message);
  co_return Error();
}

// Reads up to `buf.size()` bytes from the current position; fewer only at the end of the file.
ssize_t readUpTo(int fd, char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A read of 0 is the end of the file, so a short count is a normal result and not an error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

enum class Precondition { kContinue, kFailed, kNotModified };

// Each date counts only when its entity-tag header is absent or empty and the file has a time; a
// date that does not parse is ignored. For a file of second 100, If-Unmodified-Since fails at 99
// and passes at 100, while If-Modified-Since gives kNotModified at 100 and lets 99 continue.
Precondition checkPreconditions(const http::Headers& req, bool hasModTime, std::int64_t modSec) {
  // Empty conditional headers count as absent; several lines of one are one list.
  const std::string ifMatch = fieldList(req, "If-Match");
  if (!ifMatch.empty()) {
    // No tag is compared with the file, so a list without a reachable star fails.
    if (!entityTagListHasStar(ifMatch)) return Precondition::kFailed;
  } else if (hasModTime) {
    std::optional<std::time_t> date = util::parseHttpDate(req.get("If-Unmodified-Since"));
    if (date && modSec > static_cast<std::int64_t>(*date)) return Precondition::kFailed;
  }
  const std::string ifNoneMatch = fieldList(req, "If-None-Match");
  if (!ifNoneMatch.empty()) {
    if (entityTagListHasStar(ifNoneMatch)) return Precondition::kNotModified;
  } else if (hasModTime) {
    std::optional<std::time_t> date = util::parseHttpDate(req.get("If-Modified-Since"));
    if (date && modSec <= static_cast<std::int64_t>(*date)) return Precondition::kNotModified;
  }
  return Precondition::kContinue;
}

// A failed copy means the client has gone: the answer ends quietly.
asio::awaitable<Error> sendWhole(Response& r, int fd, std::int64_t size) {
  http::Headers& h = r.headers();
  h.set("Accept-Ranges", "bytes");
  h.set("Content-Length", std::to_string(size));
  r.writeHeader(200);
  if (size > 0) co_await r.writeFile(fd, 0, size);
  co_return Error();
}

// The strings and ranges come by value so that the coroutine frame owns them while writes are
// suspended. A single range keeps the file's own Content-Type; with several, that type moves into
// the part heads and the answer becomes multipart.
asio::awaitable<Error> sendRanges(Response& r, int fd, std::int64_t size, std::string ctype,
                                  std::vector<ByteRange> ranges) {
  http::Headers& h = r.headers();
  h.set("Accept-Ranges", "bytes");
  if (ranges.size() == 1) {
    const ByteRange& one = ranges.front();
    h.set("Content-Range", "bytes " + std::to_string(one.start) + "-" + std::to_string(one.last()) +
                               "/" + std::to_string(size));
    h.set("Content-Length", std::to_string(one.length));
    r.writeHeader(206);
    co_await r.writeFile(fd, one.start, one.length);
    co_return Error();
  }
  std::string boundary = randomBoundary();
  if (boundary.empty()) co_return newError("no random bytes for a multipart boundary");
  MultipartLayout layout = multipartLayout(boundary, ctype, ranges, size);
  h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  // This must equal the sum of the writes below: each head, each range and the tail.
  h.set("Content-Length", std::to_string(layout.contentLength));
  r.writeHeader(206);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (co_await r.write(layout.heads[i])) co_return Error();
    if (co_await r.writeFile(fd, ranges[i].start, ranges[i].length)) co_return Error();
  }
  co_await r.write(layout.tail);
  co_return Error();
}

}  // namespace
}  // namespace detail

asio::awaitable<Error> serveContent(Context& c, std::string name, struct timespec modTime, int fd) {
  Response& r = c.response();
  http::Headers& h = r.headers();
  const http::Headers& req = c.request().headers;
  const std::int64_t modSec = modTime.tv_sec;  // comparisons are in whole seconds

  // An all-zero time means the time is unknown: no Last-Modified is sent and the date conditions
  // are skipped.
  const bool hasModTime = modTime.tv_sec != 0 || modTime.tv_nsec != 0;
  if (hasModTime) h.set("Last-Modified", util::formatHttpDate(modTime.tv_sec));

  switch (detail::checkPreconditions(req, hasModTime, modSec)) {
    case detail::Precondition::kFailed:
      r.writeHeader(412);
      co_return Error();
    case detail::Precondition::kNotModified:
      // A 304 has no body, so the headers describing one go; Last-Modified stays.
      h.remove("Content-Type");
      h.remove("Content-Length");
      h.remove("Content-Encoding");
      r.writeHeader(304);
      co_return Error();
    case detail::Precondition::kContinue:
      break;
  }

  std::string_view range = req.get("Range");
  if (!range.empty()) {
    std::string_view ifRange = req.get("If-Range");
    // Clearing the range makes the answer the whole file, so a client does not join a new piece to
    // an older copy.
    if (!ifRange.empty() && !detail::ifRangeHolds(ifRange, modSec)) range = {};
  }

  std::string ctype;
  if (std::optional<std::string_view> known = mimeTable().lookup(extensionOf(name))) {
    ctype = *known;
  } else {
    char head[kSniffLength];
    ssize_t n = detail::readUpTo(fd, head, sizeof head);
    if (n < 0) {
      // errno is saved first because building the message could overwrite it.
      int err = errno;
      co_return co_await detail::plainError(
          r, 500, "read " + name + ": " + std::system_category().message(err));
    }
    if (::lseek(fd, 0, SEEK_SET) < 0)
      co_return co_await detail::plainError(r, 500, "seeker can't seek");
    // Only the first n bytes of head were filled; the view must not reach into the rest.
    ctype = sniffContentType(std::string_view(head, static_cast<std::size_t>(n)));
  }
  h.set("Content-Type", ctype);

  // The body is read at explicit offsets, so the position need not go back to the start.
  off_t end = ::lseek(fd, 0, SEEK_END);
  // Nothing is committed yet, so a failed seek can still be answered with a 500.
  if (end < 0) co_return co_await detail::plainError(r, 500, "seeker can't seek");
  const std::int64_t size = end;

  if (range.empty()) co_return co_await detail::sendWhole(r, fd, size);
  RangeRequest ranges = parseRange(range, size);
  switch (ranges.kind) {
    case RangeRequest::Kind::kInvalid:
      co_return co_await detail::plainError(r, 416, "invalid range");
    case RangeRequest::Kind::kNoOverlap:
      h.set("Content-Range", "bytes */" + std::to_string(size));
      co_return co_await detail::plainError(r, 416, "invalid range: failed to overlap");
    case RangeRequest::Kind::kWholeFile:
      co_return co_await detail::sendWhole(r, fd, size);
    case RangeRequest::Kind::kRanges:
      break;
  }
  co_return co_await detail::sendRanges(r, fd, size, std::move(ctype), std::move(ranges.ranges));
}

}  // namespace web
