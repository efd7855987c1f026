// Fuzzes the router on arbitrary paths and methods, with no sockets: the match of the
// guestbook's route table against a model of its rules, and the choice of the path form to
// match against an escaper written out here.
// Input: byte 0 picks the method; the rest is the path as received.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "util/percent.hpp"
#include "web/router.hpp"

namespace {

using Kind = web::Router::Match::Kind;

using fuzz::check;

asio::awaitable<web::Error> stub(web::Context&) { co_return web::Error(); }

const web::Router& guestbookRoutes() {
  static const web::Router* router = [] {
    auto* r = new web::Router;
    r->add("GET", "/css*", stub);
    r->add("GET", "/images*", stub);
    r->add("GET", "/", stub);
    r->add("POST", "/guestbook", stub);
    r->add("DELETE", "/guestbook/:id", stub);
    return r;
  }();
  return *router;
}

// The standard path escaping: letters, digits and - . _ ~ $ & + , / : ; = @ stand for
// themselves, every other byte is "%" and two upper-case hex digits.
std::string escapePath(std::string_view s) {
  static constexpr std::string_view kKept = "-._~$&+,/:;=@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

struct Expected {
  const char* served = nullptr;  // the one method of the matching pattern; null: no match
  const char* allow = nullptr;
  const char* param = nullptr;
  std::string_view value;
};

// The guestbook's table written out as rules: the prefixes take any rest, "/" and
// "/guestbook" match exactly, "/guestbook/" needs at least one more byte.
Expected expectedFor(std::string_view path) {
  if (path.starts_with("/css")) return {"GET", "OPTIONS, GET", "*", path.substr(4)};
  if (path.starts_with("/images")) return {"GET", "OPTIONS, GET", "*", path.substr(7)};
  if (path == "/") return {"GET", "OPTIONS, GET", nullptr, {}};
  if (path == "/guestbook") return {"POST", "OPTIONS, POST", nullptr, {}};
  if (path.starts_with("/guestbook/") && path.size() > 11)
    return {"DELETE", "OPTIONS, DELETE", "id", path.substr(11)};
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kMethods[] = {"GET",  "POST", "DELETE", "OPTIONS",
                                                  "HEAD", "PUT",  "get",    "options"};
  if (size == 0) return 0;
  std::string_view method = kMethods[data[0] % std::size(kMethods)];
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Escaping the standard way is the one form that escapesTo accepts for a text.
  check(web::escapesTo(raw, escapePath(raw)));

  // The path form: decoded only when the decoded path escapes back to the raw one. The server
  // refuses a path with a malformed escape before routing, so those have no form here.
  std::string_view path = raw;
  std::optional<std::string> decoded = util::percentDecodePath(raw);
  http::Request request;
  if (decoded) {
    request.rawPath = std::string(raw);
    request.path = *decoded;
    std::string_view chosen = web::routingPath(request);
    bool same = escapePath(*decoded) == raw;
    check(web::escapesTo(*decoded, raw) == same);
    check(chosen == (same ? std::string_view(request.path) : std::string_view(request.rawPath)));
    path = chosen;
  }

  web::Router::Match m = guestbookRoutes().match(method, path);
  check(m.handler != nullptr);
  Expected want = expectedFor(path);
  if (!want.served) {
    check(m.kind == Kind::kNotFound);
    check(m.pattern == nullptr && m.allow == nullptr && m.params.empty());
    check(m.handler == &guestbookRoutes().notFoundHandler());
    return 0;
  }
  Kind kind = method == want.served ? Kind::kRoute
              : method == "OPTIONS" ? Kind::kOptions
                                    : Kind::kMethodNotAllowed;
  check(m.kind == kind);
  check(m.allow != nullptr && *m.allow == want.allow);
  check(m.pattern != nullptr);
  if (want.param) {
    check(m.params.size() == 1);
    check(m.params[0].first == want.param && m.params[0].second == want.value);
  } else {
    check(m.params.empty());
  }
  return 0;
}
