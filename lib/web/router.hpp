#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"
#include "web/context.hpp"

namespace web {

// The route table: patterns with a handler per method, matched against a request's path.
//
// A pattern is static text, parameter segments ":name" and an optional closing "*":
//  - static text matches exactly those bytes (case-sensitive, nothing normalised);
//  - ":name" matches one or more bytes up to the next "/"; when it ends the pattern it matches
//    the whole rest of the path, "/" included;
//  - "text*" matches every path that begins with the text; the rest, possibly empty, is the
//    parameter "*".
// Where patterns overlap, static text is preferred to a parameter and a parameter to a "*"; the
// next kind is tried when the preferred one leads to no route for the path and method.
//
// The table is built before serving and only read afterwards, so matching takes no lock.
class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers `handler` for `method` (compared byte for byte) on `pattern`; a second
  // registration of the same method and pattern replaces the first.
  void add(std::string_view method, std::string_view pattern, Handler handler);

  // The result of matching one request.
  struct Match {
    enum class Kind { kRoute, kNotFound, kMethodNotAllowed, kOptions };
    Kind kind = Kind::kNotFound;
    // The chosen handler: a registered one, or the router's not-found, method-not-allowed or
    // options handler. Never null; valid as long as the router.
    const Handler* handler = nullptr;
    // The registered pattern that matched, or null when none did.
    const std::string* pattern = nullptr;
    // The matched pattern's "Allow" value, or null.
    const std::string* allow = nullptr;
    // Each parameter of the matched pattern with the bytes it matched, in pattern order.
    std::vector<std::pair<std::string, std::string>> params;
  };

  // Matches `method` and `path`; `path` is the form chosen by routingPath().
  Match match(std::string_view method, std::string_view path) const;

  // Matches the request and stores the parameters in `c`; gives the handler to run.
  const Handler& route(Context& c) const;

  // Replaces every handler, the router's own included, with `wrap(handler)`: the middleware
  // chain is applied once, before serving, not per request. Call it after the last add():
  // what is registered later stays unwrapped.
  void wrapHandlers(const std::function<Handler(Handler)>& wrap);

  // The router's own handlers, for tests and for wrapping.
  const Handler& notFoundHandler() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The path form the router matches: the decoded path when escaping it again the standard way
// gives back the path as received, else the path as received.
std::string_view routingPath(const http::Request& request);

// Whether escaping `decoded` the standard way gives exactly `raw`. The standard way keeps ASCII
// letters, digits and - . _ ~ $ & + , / : ; = @ and writes every other byte as "%" and two
// upper-case hexadecimal digits.
bool escapesTo(std::string_view decoded, std::string_view raw);

// The "Allow" value for a set of methods: "OPTIONS", then ", M" for each method in a fixed
// order (CONNECT, DELETE, GET, HEAD, PATCH, POST, PROPFIND, PUT, TRACE, REPORT), then the other
// methods in the order given.
std::string allowValue(const std::vector<std::string>& methods);

}  // namespace web
