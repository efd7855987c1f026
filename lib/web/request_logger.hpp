#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"
#include "http/request.hpp"
#include "web/context.hpp"

namespace web {

// The request log line: one JSON object per request, members in this order, one line feed.
inline constexpr std::string_view kRequestLogFormat =
    "{\"time\":\"${time_rfc3339_nano}\",\"id\":\"${id}\",\"remote_ip\":\"${remote_ip}\","
    "\"host\":\"${host}\",\"method\":\"${method}\",\"uri\":\"${uri}\","
    "\"user_agent\":\"${user_agent}\",\"status\":${status},\"error\":\"${error}\","
    "\"latency\":${latency},\"latency_human\":\"${latency_human}\",\"bytes_in\":${bytes_in},"
    "\"bytes_out\":${bytes_out}}\n";

// Everything one request log line can show, gathered once the handler is done. Texts are
// raw; the template escapes them as it writes them.
struct RequestLogValues {
  std::chrono::system_clock::time_point time;  // when the line is built
  std::string_view id;                         // X-Request-Id
  std::string_view remoteIp;                   // see remoteIp()
  std::string_view host;
  std::string_view method;
  std::string_view uri;  // the request target as received
  std::string_view userAgent;
  int status = 200;
  std::string_view error;  // the handler's error text, or empty
  std::chrono::nanoseconds latency{0};
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;
  // Only for tags that the default format does not use.
  std::string_view path;      // decoded path
  std::string_view rawQuery;  // for query:NAME
  std::string_view protocol;  // "HTTP/1.1"
  std::string_view referer;
  const http::Headers* headers = nullptr;  // for header:NAME and cookie:NAME
};

// A log format parsed once into literal pieces and "${tag}" placeholders, then filled per
// request in one pass. Tags: time_rfc3339_nano, time_rfc3339, time_unix, time_unix_milli,
// time_unix_micro, time_unix_nano, id, remote_ip, host, method, uri, path, protocol, referer,
// user_agent, status, error, latency, latency_human, bytes_in, bytes_out, header:NAME,
// query:NAME, cookie:NAME. Known tags without a value here (time_custom, route, custom,
// form:NAME) and unknown ones write nothing; a "${" without its "}" is literal text. Texts are
// JSON-escaped, the error text with the HTML-safe variant; numbers are plain decimal.
class RequestLogTemplate {
 public:
  explicit RequestLogTemplate(std::string_view format);

  // Appends the filled line to `out`.
  void append(std::string& out, const RequestLogValues& values) const;
  std::string format(const RequestLogValues& values) const;

  // Bytes of literal text, a lower bound of every line's size.
  std::size_t literalSize() const { return literalSize_; }

 private:
  enum class Tag {
    kLiteral,
    kEmpty,
    kTimeRfc3339Nano,
    kTimeRfc3339,
    kTimeUnix,
    kTimeUnixMilli,
    kTimeUnixMicro,
    kTimeUnixNano,
    kId,
    kRemoteIp,
    kHost,
    kMethod,
    kUri,
    kPath,
    kProtocol,
    kReferer,
    kUserAgent,
    kStatus,
    kError,
    kLatency,
    kLatencyHuman,
    kBytesIn,
    kBytesOut,
    kHeader,
    kQuery,
    kCookie,
  };
  struct Piece {
    Tag tag;
    std::string text;  // the literal, or the NAME of header:/query:/cookie:
  };

  std::vector<Piece> pieces_;
  std::size_t literalSize_ = 0;
};

// The client address of `request`: the X-Forwarded-For list when not empty, all its lines
// joined with ", " (its first comma-separated element, trimmed and unbracketed, unless it has
// no comma or starts with one: then the whole value), else the first X-Real-Ip header when not
// empty (unbracketed), else the peer's host without port (IPv4 dotted, IPv6 without brackets, zone
// kept).
std::string remoteIp(const http::Request& request);

// A Content-Length value as a number: plain ASCII digits within 64 bits, else 0.
std::int64_t declaredLength(std::string_view contentLength);

// Where finished lines go; false when the line could not be written.
using LogLineSink = std::function<bool(std::string_view line)>;
// The same for an output that the request waits for without blocking its thread: completes
// with 0 once the line is written, else with the errno of the failed write (-1 if unknown).
using AsyncLogLineSink = std::function<asio::awaitable<int>(std::string line)>;

// Writes `line` on standard output without waiting for its reader: at once when that cannot
// wait (util::LineWriter::tryWriteNow), else through the writer's queue, resuming on the
// caller's executor once the line is written; the thread goes on with its other work meanwhile.
asio::awaitable<int> writeStdoutLine(std::string line);

// The request logger middleware with the default format, writing to standard output. Around
// each request it times the next handler (monotonic clock), hands a returned error to the
// central error handler, builds the line and waits until it is written, whole, before the
// answer can go out. It returns success, or an error when the line could not be written; the
// handler's error never goes past it.
Middleware newRequestLogger();
// The same with its own format and output.
Middleware newRequestLogger(std::string_view format, LogLineSink sink);
Middleware newRequestLogger(std::string_view format, AsyncLogLineSink sink);

}  // namespace web
