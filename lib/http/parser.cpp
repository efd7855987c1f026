/*
 * Turns the raw bytes of a request head into a Request with framing and keep-alive decisions, or
 * into a refusal. HeadScanner::scan runs over a growing buffer until it reports the head's length;
 * that slice goes to parseRequestHead, which splits lines, fills the request and stops at the
 * first failed check. ownAnswer then maps a refusal to constant response bytes. The only state
 * kept between calls is the scanner's position, so a scanner belongs to one head at a time.
 */
#include "http/parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "util/ascii.hpp"
#include "util/decimal.hpp"
#include "util/percent.hpp"

namespace http {
namespace detail {
namespace {

// The arguments must be string literals, since they are joined by literal concatenation. The
// answer carries no Content-Length: the client finds the end of the body by the connection
// closing, so the sender has to close after writing it.
#define HTTP_OWN(status, phrase, reason)                                                       \
  "HTTP/1.1 " status " " phrase ": " reason                                                    \
  "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" status " " phrase \
  ": " reason

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
    "close\r\n\r\n400 Bad Request";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
// Written out by hand because its body differs from the status line, which the macro would repeat.
constexpr std::string_view kUnsupportedTransferEncoding =
    "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
    "close\r\n\r\nUnsupported transfer encoding";
constexpr std::string_view kUnsupportedVersion =
    HTTP_OWN("505", "HTTP Version Not Supported", "unsupported protocol version");
constexpr std::string_view kMissingHost =
    HTTP_OWN("400", "Bad Request", "missing required Host header");
constexpr std::string_view kMalformedHost = HTTP_OWN("400", "Bad Request", "malformed Host header");
constexpr std::string_view kInvalidHeaderName =
    HTTP_OWN("400", "Bad Request", "invalid header name");
constexpr std::string_view kInvalidHeaderValue =
    HTTP_OWN("400", "Bad Request", "invalid header value");
#undef HTTP_OWN

// Bytes of a host with optional port: unreserved, sub-delims, ":", "[", "]" and "%".
constexpr std::array<bool, 256> makeHostTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  // The cast keeps the index within 0 to 255 where char is signed; isValidHost needs it for bytes
  // from 0x80 up.
  for (char c : std::string_view("-._~!$&'()*+,;=:[]%")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kHostChar = makeHostTable();

// Checks the byte set only, not the structure, and empty text passes, so a Host field with no
// value is accepted.
bool isValidHost(std::string_view s) {
  for (char c : s)
    if (!kHostChar[static_cast<unsigned char>(c)]) return false;
  return true;
}

// A field value may hold any byte but the controls (the tab aside) and DEL.
bool isValidFieldValue(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, so values need not be ASCII.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Request targets may hold no white space or control bytes.
bool isValidTarget(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool parseVersion(std::string_view v, int& major, int& minor) {
  // Exactly eight bytes with one digit on each side of the dot: "HTTP/1.1" passes, "HTTP/1.10" and
  // "http/1.1" do not. The outputs are left untouched on failure.
  if (v.size() != 8 || !v.starts_with("HTTP/") || v[6] != '.') return false;
  if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return false;
  major = v[5] - '0';
  minor = v[7] - '0';
  return true;
}

bool isSchemeText(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Splits "path?query" into the request's path fields and decodes the path.
bool setPathAndQuery(std::string_view pathAndQuery, Request& req) {
  // Only the first question mark splits: "/a?b?c" gives the path "/a" and the query "b?c".
  std::size_t q = pathAndQuery.find('?');
  std::string_view path = pathAndQuery.substr(0, q);
  if (q != std::string_view::npos)
    req.rawQuery.assign(pathAndQuery.substr(q + 1));
  else
    req.rawQuery.clear();
  if (path.empty()) path = "/";
  req.rawPath.assign(path);
  // rawPath keeps the text as sent; a false result here makes the whole request a 400.
  return util::percentDecodePath(path, req.path);
}

// Fills the path fields and, for the absolute and authority forms, the host of the target.
bool parseTarget(std::string_view target, Request& req, bool& hostFromTarget) {
  hostFromTarget = false;
  if (target.empty() || !isValidTarget(target)) return false;
  if (target[0] == '/') return setPathAndQuery(target, req);
  if (target == "*") {
    req.rawPath = "*";
    req.path = "*";
    req.rawQuery.clear();
    return true;
  }
  std::size_t colon = target.find(':');
  // The "//" test separates the absolute form from host and port: in "host:443" the part before
  // the colon looks like a scheme, but "443" does not start with "//".
  bool absolute = colon != std::string_view::npos && isSchemeText(target.substr(0, colon)) &&
                  target.substr(colon + 1).starts_with("//");
  if (!absolute) {
    if (req.method != "CONNECT") return false;
    // authority-form: the whole target names the host.
    if (!isValidHost(target)) return false;
    req.host.assign(target);
    hostFromTarget = true;
    req.rawPath.clear();
    req.path.clear();
    req.rawQuery.clear();
    return true;
  }
  std::string_view rest = target.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  // User information is dropped up to the last "@", so it never becomes part of the host.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!isValidHost(authority)) return false;
  req.host.assign(authority);
  hostFromTarget = true;
  return setPathAndQuery(end == std::string_view::npos ? std::string_view() : rest.substr(end),
                         req);
}

}  // namespace
}  // namespace detail

std::string_view ownAnswer(Refusal refusal) {
  using namespace detail;
  switch (refusal) {
    case Refusal::kBadRequest:
      return kBadRequest;
    case Refusal::kHeadTooLarge:
      return kHeadTooLarge;
    case Refusal::kUnsupportedTransferEncoding:
      return kUnsupportedTransferEncoding;
    case Refusal::kUnsupportedVersion:
      return kUnsupportedVersion;
    case Refusal::kMissingHost:
      return kMissingHost;
    case Refusal::kMalformedHost:
      return kMalformedHost;
    case Refusal::kInvalidHeaderName:
      return kInvalidHeaderName;
    case Refusal::kInvalidHeaderValue:
      return kInvalidHeaderValue;
    case Refusal::kNone:
    case Refusal::kExpectationFailed:
      break;
  }
  return {};
}

std::size_t HeadScanner::scan(std::string_view data) {
  while (pos_ < data.size()) {
    const void* nl = std::memchr(data.data() + pos_, '\n', data.size() - pos_);
    if (!nl) {
      // The next call searches only new bytes. lineStart_ stays where it is, so a line split over
      // several reads is still measured from its beginning.
      pos_ = data.size();
      return 0;
    }
    std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(nl) - data.data());
    std::size_t len = lf - lineStart_;
    bool empty = len == 0 || (len == 1 && data[lineStart_] == '\r');
    pos_ = lf + 1;
    lineStart_ = pos_;
    // For "GET / HTTP/1.1\r\n\r\n" the first line feed is at 15, which sets sawLine_ and
    // lineStart_ 16; the next is at 17, the line holds just "\r", and 18 is returned.
    if (empty && sawLine_) return pos_;
    if (!empty) sawLine_ = true;
  }
  return 0;
}

bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    // Whole list elements are compared: "close" is found in "TE, close" but not in "closed".
    // Commas inside quotes split too.
    if (equalsIgnoreCase(util::trimBlanks(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The order of the checks decides which refusal a head with several faults gets. After a refusal
// `req` may be partly filled.
HeadInfo parseRequestHead(std::string_view head, Request& req) {
  using namespace detail;
  HeadInfo info;
  auto refuse = [&](Refusal r) {
    // Only the refusal and keepAlive change; framing already learnt stays in `info`, which the
    // caller needs for kExpectationFailed.
    info.refusal = r;
    info.keepAlive = false;
    return info;
  };
  auto nextLine = [&head]() {
    std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    // Once the head is used up, further calls give an empty line, which also ends the field loop
    // below.
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };

  std::string_view line;
  // Skips the same leading empty lines as HeadScanner.
  do {
    if (head.empty()) return refuse(Refusal::kBadRequest);
    line = nextLine();
  } while (line.empty());

  // Request line: method SP target SP version, single spaces.
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return refuse(Refusal::kBadRequest);
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return refuse(Refusal::kBadRequest);
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Takes everything after the second space, so an extra space ends up here and parseVersion
  // refuses it.
  std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method)) return refuse(Refusal::kBadRequest);
  int major = 0, minor = 0;
  if (!parseVersion(version, major, minor)) return refuse(Refusal::kBadRequest);
  req.method.assign(method);
  req.target.assign(target);
  req.versionMajor = major;
  req.versionMinor = minor;
  // parseTarget sets the host only for the absolute and authority forms, so an old value must go
  // first.
  req.host.clear();
  bool hostFromTarget = false;
  if (!parseTarget(target, req, hostFromTarget)) return refuse(Refusal::kBadRequest);

  // Field lines; the checks that give a reason come after the framing checks below.
  req.headers.clear();
  req.headers.reserve(static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')));
  // Bad names and values are only noted here, so that framing, version and host refusals take
  // precedence over them.
  bool badName = false, badValue = false;
  for (line = nextLine(); !line.empty(); line = nextLine()) {
    if (line[0] == ' ' || line[0] == '\t') return refuse(Refusal::kBadRequest);  // folding
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refuse(Refusal::kBadRequest);
    // The name is not trimmed: "Host : x" yields "Host " with its space, which is no token and is
    // refused later.
    std::string_view name = line.substr(0, colon);
    std::string_view value = util::trimBlanks(line.substr(colon + 1));
    if (!isToken(name)) badName = true;
    if (!isValidFieldValue(value)) badValue = true;
    req.headers.add(std::string(name), std::string(value));
  }

  bool atLeast11 = major > 1 || (major == 1 && minor >= 1);
  bool preface = major == 2 && minor == 0 && method == "PRI" && target == "*";
  // The HTTP/2 connection preface, "PRI * HTTP/2.0" without fields, is let through without a Host,
  // but keepAlive is cleared for it below.
  bool prefaceBare = preface && req.headers.empty();

  // Body framing.
  if (atLeast11) {
    std::size_t te = req.headers.count("Transfer-Encoding");
    // Two fields are refused even if both say "chunked", and a list such as "gzip, chunked" fails
    // the comparison below.
    if (te > 1) return refuse(Refusal::kUnsupportedTransferEncoding);
    if (te == 1) {
      if (!equalsIgnoreCase(req.headers.get("Transfer-Encoding"), "chunked"))
        return refuse(Refusal::kUnsupportedTransferEncoding);
      info.chunked = true;
    }
  }
  req.contentLength = 0;
  bool sawLength = false;
  for (const Headers::Field& f : req.headers) {
    if (!equalsIgnoreCase(f.name, "Content-Length")) continue;
    // Digits only, within 64 bits: no sign, no white space inside.
    std::optional<std::int64_t> n = util::parseDecimal(f.value);
    if (!n) return refuse(Refusal::kBadRequest);
    // Repeated lengths are accepted if they agree: 5 and 5 pass, 5 and 6 are refused. The lengths
    // are checked even when the body is chunked.
    if (sawLength && *n != req.contentLength) return refuse(Refusal::kBadRequest);
    req.contentLength = *n;
    sawLength = true;
  }
  if (info.chunked) {
    // Minus one stands for a length not known in advance. The field is removed only after the
    // loop, as erasing would invalidate its iterators, and the handler then sees no length that
    // contradicts the coding.
    req.contentLength = -1;
    if (sawLength) req.headers.remove("Content-Length");
  }

  // Comes after framing, so an HTTP/2.0 request with a malformed length gets 400 rather than 505.
  if (major != 1 && !preface) return refuse(Refusal::kUnsupportedVersion);

  std::size_t hosts = req.headers.count("Host");
  if (hosts > 1) return refuse(Refusal::kBadRequest);
  if (hosts == 0 && atLeast11 && method != "CONNECT" && !prefaceBare)
    return refuse(Refusal::kMissingHost);
  if (hosts == 1) {
    std::string_view host = req.headers.get("Host");
    if (!isValidHost(host)) return refuse(Refusal::kMalformedHost);
    if (!hostFromTarget) req.host.assign(host);
  }
  if (badName) return refuse(Refusal::kInvalidHeaderName);
  if (badValue) return refuse(Refusal::kInvalidHeaderValue);

  // Tokens are gathered over all Connection fields, not just the first.
  bool wantsClose = false, wantsKeepAlive = false;
  for (const Headers::Field& f : req.headers) {
    if (!equalsIgnoreCase(f.name, "Connection")) continue;
    wantsClose = wantsClose || hasToken(f.value, "close");
    wantsKeepAlive = wantsKeepAlive || hasToken(f.value, "keep-alive");
  }
  // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless asked to stay open. "close"
  // wins when both are sent.
  info.keepAlive = atLeast11 ? !wantsClose : (wantsKeepAlive && !wantsClose);
  // A length next to chunked coding is a smuggling risk: serve it, but end the connection.
  // So is Transfer-Encoding on HTTP/1.0, which frames nothing here but may frame the bytes
  // differently for a hop in between.
  bool codingOn10 = !atLeast11 && req.headers.contains("Transfer-Encoding");
  if (prefaceBare || (info.chunked && sawLength) || codingOn10) info.keepAlive = false;

  // Kept last so that framing is settled before a 417, whose answer is written with a request body
  // object built from `info`. Only the first Expect field counts, and an empty one is ignored.
  if (const std::string* expect = req.headers.find("Expect")) {
    if (hasToken(*expect, "100-continue"))
      info.expectContinue = true;
    else if (!expect->empty())
      return refuse(Refusal::kExpectationFailed);
  }
  return info;
}

}  // namespace http
