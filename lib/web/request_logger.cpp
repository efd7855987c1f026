/*
 * Builds a middleware that runs the next handler, gathers facts about the request and response,
 * and hands one finished log line to a sink. The format is parsed into pieces once, when the
 * middleware is made; each request then walks those pieces with its own values. A sink reports 0
 * for success, a positive errno, or a negative number when no errno is known, and logRequest turns
 * a failure into the error it returns.
 */
#include "web/request_logger.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

#include "util/ascii.hpp"
#include "util/decimal.hpp"
#include "util/duration.hpp"
#include "util/json.hpp"
#include "util/rfc3339.hpp"
#include "util/stdout.hpp"
#include "web/field_list.hpp"
#include "web/query.hpp"

namespace web {
namespace {

// The longest value, -9223372036854775808, fills the 20 bytes exactly; to_chars writes no
// terminating NUL, so it always fits.
void appendInt(std::string& out, std::int64_t v) {
  char buf[20];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string_view trimSpace(std::string_view s) { return util::trimIf(s, util::isAsciiSpace); }

std::string_view unbracket(std::string_view s) {
  if (!s.empty() && s.front() == '[') s.remove_prefix(1);
  if (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return s;
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), or empty.
std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view pair = trimSpace(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || trimSpace(pair.substr(0, eq)) != name) continue;
    std::string_view value = trimSpace(pair.substr(eq + 1));
    // The length test keeps a value that is a single quote from being read as both the opening and
    // the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

// With perSecond 1 the divisor is 1'000'000'000, so 1.5 s before the epoch divides to -1 with a
// negative remainder and becomes -2. perSecond has to divide 1'000'000'000 evenly, as the powers
// of ten used here do.
std::int64_t sinceEpoch(std::chrono::system_clock::time_point t, std::int64_t perSecond) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const std::int64_t div = 1'000'000'000 / perSecond;
  // Floor, so that instants before 1970 round down as the whole-second forms do.
  return ns / div - (ns % div < 0 ? 1 : 0);
}

// What one wrapped handler needs for all its requests. The template is shared with the other
// handlers wrapped by the same middleware.
struct LoggerState {
  std::shared_ptr<const RequestLogTemplate> tmpl;
  AsyncLogLineSink sink;
  Handler next;
};

// The version as text; the usual two without building a string per request.
std::string protocolText(const http::Request& r) {
  if (r.versionMajor == 1 && r.versionMinor == 1) return "HTTP/1.1";
  if (r.versionMajor == 1 && r.versionMinor == 0) return "HTTP/1.0";
  return "HTTP/" + std::to_string(r.versionMajor) + "." + std::to_string(r.versionMinor);
}

// The state is passed by value so that the coroutine's own frame keeps the template, sink and next
// handler alive while it is suspended; `c` is a reference and must outlive it.
asio::awaitable<Error> logRequest(std::shared_ptr<const LoggerState> state, Context& c) {
  const auto start = std::chrono::steady_clock::now();
  Error err = co_await state->next(c);
  // The error is handled before the status and size are read, so the line shows the response as
  // handleError left it, and the latency includes that work.
  if (err) co_await c.handleError(err);
  const auto end = std::chrono::steady_clock::now();

  const http::Request& req = c.request();
  const Response& res = c.response();
  const std::string ip = remoteIp(req);
  const std::string errorText = err.text();
  const std::string protocol = protocolText(req);

  RequestLogValues v;
  v.time = std::chrono::system_clock::now();
  v.id = req.headers.get("X-Request-Id");
  v.remoteIp = ip;
  v.host = req.host;
  v.method = req.method;
  v.uri = req.target;
  v.userAgent = req.headers.get("User-Agent");
  v.status = res.status();
  v.error = errorText;
  v.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
  v.bytesIn = declaredLength(req.headers.get("Content-Length"));
  v.bytesOut = res.size();
  v.path = req.path;
  v.rawQuery = req.rawQuery;
  v.protocol = protocol;
  v.referer = req.headers.get("Referer");
  v.headers = &req.headers;

  std::string line;
  line.reserve(state->tmpl->literalSize() + ip.size() + req.host.size() + req.method.size() +
               req.target.size() + v.id.size() + v.userAgent.size() + errorText.size() + 96);
  state->tmpl->append(line, v);

  const int failed = co_await state->sink(std::move(line));
  // The handler's own error was given to handleError above and is not returned again; what the
  // caller gets is whether the log write worked.
  if (failed == 0) co_return Error();
  co_return newError("write /dev/stdout: " +
                     (failed > 0 ? std::error_code(failed, std::generic_category()).message()
                                 : std::string("write failed")));
}

}  // namespace

// The format "a${status}b${nope}c" becomes the literal "a", the status tag and the literal "bc":
// an unknown name leaves no piece, so the text on both sides of it joins.
RequestLogTemplate::RequestLogTemplate(std::string_view format) {
  struct Name {
    std::string_view name;
    Tag tag;
  };
  static constexpr Name kNames[] = {
      {"time_rfc3339_nano", Tag::kTimeRfc3339Nano},
      {"time_rfc3339", Tag::kTimeRfc3339},
      {"time_unix", Tag::kTimeUnix},
      {"time_unix_milli", Tag::kTimeUnixMilli},
      {"time_unix_micro", Tag::kTimeUnixMicro},
      {"time_unix_nano", Tag::kTimeUnixNano},
      {"time_custom", Tag::kEmpty},
      {"id", Tag::kId},
      {"remote_ip", Tag::kRemoteIp},
      {"host", Tag::kHost},
      {"method", Tag::kMethod},
      {"uri", Tag::kUri},
      {"path", Tag::kPath},
      {"route", Tag::kEmpty},
      {"protocol", Tag::kProtocol},
      {"referer", Tag::kReferer},
      {"user_agent", Tag::kUserAgent},
      {"status", Tag::kStatus},
      {"error", Tag::kError},
      {"latency", Tag::kLatency},
      {"latency_human", Tag::kLatencyHuman},
      {"bytes_in", Tag::kBytesIn},
      {"bytes_out", Tag::kBytesOut},
      {"custom", Tag::kEmpty},
  };
  static constexpr Name kPrefixes[] = {
      {"header:", Tag::kHeader},
      {"query:", Tag::kQuery},
      {"form:", Tag::kEmpty},
      {"cookie:", Tag::kCookie},
  };

  auto addLiteral = [this](std::string_view text) {
    if (text.empty()) return;
    literalSize_ += text.size();
    if (!pieces_.empty() && pieces_.back().tag == Tag::kLiteral) {
      pieces_.back().text += text;
    } else {
      pieces_.push_back({Tag::kLiteral, std::string(text)});
    }
  };

  while (!format.empty()) {
    auto open = format.find("${");
    // The search starts after the "${". When no "}" follows, all the remaining text, "${"
    // included, is kept as a literal.
    auto close = open == std::string_view::npos ? open : format.find('}', open + 2);
    if (close == std::string_view::npos) {
      addLiteral(format);
      break;
    }
    addLiteral(format.substr(0, open));
    std::string_view name = format.substr(open + 2, close - open - 2);
    format.remove_prefix(close + 1);

    Piece piece{Tag::kEmpty, {}};
    // Plain names must match in full, so "time_unix" does not catch "time_unix_milli". A prefixed
    // name keeps the rest as its argument: "header:Accept" stores "Accept".
    for (const Name& n : kNames) {
      if (n.name == name) piece.tag = n.tag;
    }
    for (const Name& p : kPrefixes) {
      if (name.starts_with(p.name)) piece = {p.tag, std::string(name.substr(p.name.size()))};
    }
    if (piece.tag != Tag::kEmpty) pieces_.push_back(std::move(piece));
  }
}

void RequestLogTemplate::append(std::string& out, const RequestLogValues& v) const {
  for (const Piece& p : pieces_) {
    switch (p.tag) {
      case Tag::kLiteral:
        out += p.text;
        break;
      case Tag::kEmpty:
        break;
      case Tag::kTimeRfc3339Nano:
        util::appendRfc3339Nano(out, v.time);
        break;
      case Tag::kTimeRfc3339:
        // Flooring to a whole second first leaves the nanosecond formatter a zero fraction.
        util::appendRfc3339Nano(out, std::chrono::system_clock::time_point(
                                         std::chrono::seconds(sinceEpoch(v.time, 1))));
        break;
      case Tag::kTimeUnix:
        appendInt(out, sinceEpoch(v.time, 1));
        break;
      case Tag::kTimeUnixMilli:
        appendInt(out, sinceEpoch(v.time, 1'000));
        break;
      case Tag::kTimeUnixMicro:
        appendInt(out, sinceEpoch(v.time, 1'000'000));
        break;
      case Tag::kTimeUnixNano:
        appendInt(out, sinceEpoch(v.time, 1'000'000'000));
        break;
      case Tag::kId:
        util::escapeJsonString(out, v.id);
        break;
      case Tag::kRemoteIp:
        util::escapeJsonString(out, v.remoteIp);
        break;
      case Tag::kHost:
        util::escapeJsonString(out, v.host);
        break;
      case Tag::kMethod:
        util::escapeJsonString(out, v.method);
        break;
      case Tag::kUri:
        util::escapeJsonString(out, v.uri);
        break;
      case Tag::kPath:
        util::escapeJsonString(out, v.path);
        break;
      case Tag::kProtocol:
        util::escapeJsonString(out, v.protocol);
        break;
      case Tag::kReferer:
        util::escapeJsonString(out, v.referer);
        break;
      case Tag::kUserAgent:
        util::escapeJsonString(out, v.userAgent);
        break;
      case Tag::kStatus:
        appendInt(out, v.status);
        break;
      case Tag::kError:
        util::escapeJsonStringHtmlSafe(out, v.error);
        break;
      case Tag::kLatency:
        appendInt(out, v.latency.count());
        break;
      case Tag::kLatencyHuman:
        util::appendDuration(out, v.latency);
        break;
      case Tag::kBytesIn:
        appendInt(out, v.bytesIn);
        break;
      case Tag::kBytesOut:
        appendInt(out, v.bytesOut);
        break;
      case Tag::kHeader:
        if (v.headers) util::escapeJsonString(out, v.headers->get(p.text));
        break;
      case Tag::kQuery:
        // The query is parsed anew for each such tag, and the first pair with the name is printed.
        // The inner break leaves the loop, not the switch; a name that is absent adds nothing.
        for (const auto& [name, value] : parsePairs(v.rawQuery)) {
          if (name == p.text) {
            util::escapeJsonString(out, value);
            break;
          }
        }
        break;
      case Tag::kCookie:
        if (v.headers) util::escapeJsonString(out, cookieValue(v.headers->get("Cookie"), p.text));
        break;
    }
  }
}

std::string RequestLogTemplate::format(const RequestLogValues& values) const {
  std::string out;
  out.reserve(literalSize_ + 128);
  append(out, values);
  return out;
}

// The sources are tried in order: X-Forwarded-For, X-Real-Ip, then the address of the connection
// itself. A header that gives no text is passed over.
std::string remoteIp(const http::Request& request) {
  // Several X-Forwarded-For lines are one list; its first element is the client.
  if (const std::string xff = fieldList(request.headers, "X-Forwarded-For"); !xff.empty()) {
    std::string_view v = xff;
    auto comma = v.find(',');
    if (comma == std::string_view::npos || comma == 0) return std::string(v);
    return std::string(unbracket(trimSpace(v.substr(0, comma))));
  }
  if (const std::string* real = request.headers.find("X-Real-Ip"); real && !real->empty()) {
    return std::string(unbracket(*real));
  }
  asio::ip::address addr = request.peer.address();
  // An IPv4 client on a dual-stack socket shows up as ::ffff:a.b.c.d; unmapping it logs the plain
  // a.b.c.d form.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr.to_string();
}

std::int64_t declaredLength(std::string_view text) { return util::parseDecimal(text).value_or(0); }

asio::awaitable<int> writeStdoutLine(std::string line) {
  // The fast path finishes without suspending. When it reports false, the line is still needed
  // whole, since it is then moved into submitStdout and the coroutine waits for the callback.
  if (int error = 0; util::stdoutWriter().tryWriteNow(line, error)) co_return error;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(int)>(
      [](auto handler, std::string line) {
        // The handler is resumed on its own executor, which is kept busy until then, so that
        // a loop with nothing else to do does not end meanwhile.
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        // The handler made for use_awaitable can be moved but not copied; holding it by shared
        // pointer lets both callbacks be copyable. It is moved out before the call because it may
        // run only once.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        util::submitStdout(std::move(line), [held, executor](int error) {
          asio::post(executor, [held, error] {
            auto resume = std::move(*held);
            resume(error);
          });
        });
      },
      asio::use_awaitable, std::move(line));
}

Middleware newRequestLogger() { return newRequestLogger(kRequestLogFormat, writeStdoutLine); }

Middleware newRequestLogger(std::string_view format, LogLineSink sink) {
  // The coroutine below reads `sink` from its closure, so the closure has to live until it ends;
  // logRequest's hold on its state sees to that.
  return newRequestLogger(
      format, AsyncLogLineSink([sink = std::move(sink)](std::string line) -> asio::awaitable<int> {
        // Cleared first, so that a stale errno is not blamed on this write; a sink that fails
        // without setting it gives -1, reported as "write failed".
        errno = 0;
        if (sink(line)) co_return 0;
        co_return errno != 0 ? errno : -1;
      }));
}

Middleware newRequestLogger(std::string_view format, AsyncLogLineSink sink) {
  // Parsing happens here, once per middleware; the state below is made once per wrapped handler,
  // and its requests share it.
  auto tmpl = std::make_shared<const RequestLogTemplate>(format);
  return [tmpl, sink = std::move(sink)](Handler next) -> Handler {
    auto state = std::make_shared<const LoggerState>(LoggerState{tmpl, sink, std::move(next)});
    return [state](Context& c) { return logRequest(state, c); };
  };
}

}  // namespace web
