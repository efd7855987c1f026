/*
 * Checks how a router picks a route for a method and a path, and the two helpers around it:
 * routingPath(), which chooses between the raw and the decoded path, and allowValue(), which
 * builds the Allow text. The tests fill a Router, call match() and compare the kind, pattern,
 * Allow value and parameters of the result; no matched handler is run. The fixture holds one fixed
 * route table, tested first with listed paths and then with generated ones against rules written
 * out separately.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace web {
namespace {

using Kind = Router::Match::Kind;

// Only there so that a route has a handler; the tests look at which route was found.
asio::awaitable<Error> stub(Context&) { co_return Error(); }

// The route table the guestbook registers.
class GuestbookRoutes : public ::testing::Test {
 protected:
  GuestbookRoutes() {
    router_.add("GET", "/css*", stub);
    router_.add("GET", "/images*", stub);
    router_.add("GET", "/", stub);
    router_.add("POST", "/guestbook", stub);
    router_.add("DELETE", "/guestbook/:id", stub);
  }

  // Matches as a request would: `raw` as received, decoded the way the server does.
  Router::Match matchRaw(std::string_view method, std::string_view raw) {
    // The request ends with this call, so nothing the tests read from the Match may point into its
    // paths.
    http::Request req;
    req.method = std::string(method);
    req.rawPath = std::string(raw);
    req.path = decode(raw);
    return router_.match(method, routingPath(req));
  }

  static std::string decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Both hex digits must be inside the text, so a "%" in one of the last two places is copied
      // as it is.
      if (raw[i] == '%' && i + 2 < raw.size()) {
        // Base 16 turns "37" into 0x37, the character "7". stoi() throws when the text does not
        // start with a hex digit, so the listed paths use only well-formed escapes.
        out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
        // Together with the loop's own step this passes the whole escape. The output is not read
        // again, so "%25zz" ends as "%zz".
        i += 2;
      } else {
        out += raw[i];
      }
    }
    return out;
  }

  Router router_;
};

// When `served` is null the test expects not-found and ignores the other fields.
struct PathCase {
  const char* path;
  const char* served;  // the one method a handler serves, or null when no pattern matches
  const char* allow;
  const char* param;  // the parameter's name, or null
  const char* value;  // the bytes it matched
};

// Each row holds for one path and all methods. A trailing parameter takes the rest, slashes
// included, so "/guestbook/7/" gives "7/", and it needs at least one byte, so "/guestbook/"
// matches nothing. "*" may match nothing at all, as in "/css". "%37" stays as sent because "7"
// needs no escape, and "%2F" does not count as a separator.
const PathCase kPaths[] = {
    {"/", "GET", "OPTIONS, GET", nullptr, nullptr},
    {"/guestbook", "POST", "OPTIONS, POST", nullptr, nullptr},
    {"/guestbook/", nullptr, nullptr, nullptr, nullptr},
    {"/guestbook/7", "DELETE", "OPTIONS, DELETE", "id", "7"},
    {"/guestbook/7/", "DELETE", "OPTIONS, DELETE", "id", "7/"},
    {"/GUESTBOOK", nullptr, nullptr, nullptr, nullptr},
    {"/guestbooks", nullptr, nullptr, nullptr, nullptr},
    {"/css/a.css", "GET", "OPTIONS, GET", "*", "/a.css"},
    {"/cssx", "GET", "OPTIONS, GET", "*", "x"},
    {"/css", "GET", "OPTIONS, GET", "*", ""},
    {"/images/logo.png", "GET", "OPTIONS, GET", "*", "/logo.png"},
    {"/nothing", nullptr, nullptr, nullptr, nullptr},
    {"//guestbook", nullptr, nullptr, nullptr, nullptr},
    {"/guestbook//7", "DELETE", "OPTIONS, DELETE", "id", "/7"},
    {"/guestbook/%37", "DELETE", "OPTIONS, DELETE", "id", "%37"},
    {"/%67uestbook", nullptr, nullptr, nullptr, nullptr},
    {"/css/a%20b.css", "GET", "OPTIONS, GET", "*", "/a b.css"},
    {"/css/%61.css", "GET", "OPTIONS, GET", "*", "/%61.css"},
    {"/css/%25zz", "GET", "OPTIONS, GET", "*", "/%zz"},
    {"/guestbook%2F7", nullptr, nullptr, nullptr, nullptr},
};

// The lower-case names check that methods are compared with case, and HEAD that a GET route does
// not serve it.
const char* const kMethods[] = {"GET", "POST",  "DELETE", "OPTIONS", "HEAD",
                                "PUT", "PATCH", "get",    "head",    "options"};

TEST_F(GuestbookRoutes, EveryPathWithEveryMethod) {
  for (const PathCase& pc : kPaths) {
    for (const char* method : kMethods) {
      SCOPED_TRACE(std::string(method) + " " + pc.path);
      Router::Match m = matchRaw(method, pc.path);
      // Set for each outcome, so a caller can run the handler without looking at the kind first.
      ASSERT_NE(m.handler, nullptr);
      if (!pc.served) {
        EXPECT_EQ(m.kind, Kind::kNotFound);
        EXPECT_EQ(m.allow, nullptr);
        EXPECT_EQ(m.handler, &router_.notFoundHandler());
        continue;
      }
      // OPTIONS gets its own kind although no route registers it, but only where a pattern
      // matches; on unknown paths it is not found like the rest.
      Kind want = std::string_view(method) == pc.served   ? Kind::kRoute
                  : std::string_view(method) == "OPTIONS" ? Kind::kOptions
                                                          : Kind::kMethodNotAllowed;
      EXPECT_EQ(m.kind, want);
      ASSERT_NE(m.allow, nullptr);
      EXPECT_EQ(*m.allow, pc.allow);
      if (pc.param) {
        // The parameters are filled in even when the method is not allowed.
        ASSERT_EQ(m.params.size(), 1u);
        EXPECT_EQ(m.params[0].first, pc.param);
        EXPECT_EQ(m.params[0].second, pc.value);
      } else {
        EXPECT_TRUE(m.params.empty());
      }
    }
  }
}

// Paths made of pieces of the patterns, against the table's rules written out directly.
TEST_F(GuestbookRoutes, AgreesWithTheRulesOnGeneratedPaths) {
  const char* const kStarts[] = {"",   "/",  "//",         "/css",        "/images",
                                 "/g", "/c", "/guestbook", "/guestbook/", "/GUESTBOOK"};
  const char* const kPieces[] = {"/", "css", "images", "guestbook", "g", "7", "x", "%37", "//"};
  // A fixed seed gives the same 5000 paths in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // Taken from the upper bits, because the low bits of such a generator repeat after a short
    // period.
    return (seed >> 16) & 0x7fff;
  };
  int matched = 0, withParam = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string path = kStarts[next() % std::size(kStarts)];
    for (std::uint32_t n = next() % 4; n > 0; --n) path += kPieces[next() % std::size(kPieces)];
    struct Expected {
      const char* served = nullptr;  // null: no pattern matches
      std::string param, value;
    } want;
    auto startsWith = [&](std::string_view p) { return path.compare(0, p.size(), p) == 0; };
    if (startsWith("/css")) {
      // Cuts off the four bytes of "/css": "/cssx" leaves "x" and "/css" leaves an empty value,
      // which is still a match.
      want = {"GET", "*", path.substr(4)};
    } else if (startsWith("/images")) {
      want = {"GET", "*", path.substr(7)};
    } else if (path == "/") {
      want = {"GET", "", ""};
    } else if (path == "/guestbook") {
      // "/guestbook/" has 11 bytes, and the size check demands one more for the id.
      // "/guestbook//7" therefore gives "/7".
      want = {"POST", "", ""};
    } else if (startsWith("/guestbook/") && path.size() > 11) {
      want = {"DELETE", "id", path.substr(11)};
    }
    SCOPED_TRACE(path);
    // Goes to match() directly, not through routingPath(), so a "%37" piece stays three plain
    // bytes. With DELETE only the id route can be served; the other matches must report a method
    // that is not allowed.
    Router::Match m = router_.match("DELETE", path);
    if (!want.served) {
      EXPECT_EQ(m.kind, Kind::kNotFound);
      continue;
    }
    EXPECT_EQ(m.kind,
              std::string_view(want.served) == "DELETE" ? Kind::kRoute : Kind::kMethodNotAllowed);
    ++matched;
    if (want.param.empty()) {
      EXPECT_TRUE(m.params.empty());
    } else {
      ++withParam;
      ASSERT_EQ(m.params.size(), 1u);
      EXPECT_EQ(m.params[0].first, want.param);
      EXPECT_EQ(m.params[0].second, want.value);
    }
  }
  // The pieces reach every pattern often enough for the comparison to mean something.
  EXPECT_GT(matched, 500);
  // The separate count makes sure that enough paths reach the value comparison, which exact
  // patterns skip.
  EXPECT_GT(withParam, 300);
}

// The decoded path is used when escaping it again gives the raw path byte for byte. "/a b" gives
// back "/a%20b", so it is used. "/a/b" does not give back "/a%2Fb", and escaping writes upper-case
// hex, so "/%c3%a9" stays raw too.
TEST(RoutingPath, DecodedOnlyWhenItEscapesBackToTheRawPath) {
  struct Case {
    const char* raw;
    const char* decoded;
    const char* matched;
  } cases[] = {
      {"/guestbook/7", "/guestbook/7", "/guestbook/7"},
      {"/a%20b", "/a b", "/a b"},    // a needed escape is decoded
      {"/%37", "/7", "/%37"},        // an unneeded one keeps the raw form
      {"/a%2fb", "/a/b", "/a%2fb"},  // lower-case hex
      {"/a%2Fb", "/a/b", "/a%2Fb"},  // an escaped "/"
      {"/%25zz", "/%zz", "/%zz"},    // "%" itself needs its escape
      {"/$&+,:;=@-._~", "/$&+,:;=@-._~", "/$&+,:;=@-._~"},
      {"/%C3%A9", "/\xC3\xA9", "/\xC3\xA9"},
      {"/%c3%a9", "/\xC3\xA9", "/%c3%a9"},
      {"/a%3F", "/a?", "/a?"},
      {"/a%", "/a%", "/a%"},  // never given by the server; stays raw
  };
  for (const Case& c : cases) {
    http::Request req;
    req.rawPath = c.raw;
    req.path = c.decoded;
    EXPECT_EQ(routingPath(req), c.matched) << c.raw;
  }
}

// OPTIONS is there even for an empty list and is not repeated when a route registers it. The order
// of registration does not matter, and "get" counts as a method other than "GET".
TEST(AllowValue, OptionsFirstThenTheFixedOrderThenOthers) {
  struct Case {
    std::vector<std::string> methods;
    const char* allow;
  } cases[] = {
      {{}, "OPTIONS"},
      {{"GET"}, "OPTIONS, GET"},
      {{"REPORT", "PUT", "GET", "CONNECT"}, "OPTIONS, CONNECT, GET, PUT, REPORT"},
      {{"TRACE", "PROPFIND", "PATCH", "HEAD", "DELETE", "POST"},
       "OPTIONS, DELETE, HEAD, PATCH, POST, PROPFIND, TRACE"},
      {{"PURGE", "get", "GET", "OPTIONS"}, "OPTIONS, GET, PURGE, get"},
  };
  for (const Case& c : cases) EXPECT_EQ(allowValue(c.methods), c.allow);
}

TEST(Router, AllowGrowsWithEachMethodOfAPattern) {
  Router r;
  r.add("POST", "/x", stub);
  r.add("GET", "/x", stub);
  r.add("DELETE", "/x", stub);
  Router::Match m = r.match("PUT", "/x");
  // PUT is not registered, so the match fails by method and carries the list of all three routes.
  EXPECT_EQ(m.kind, Kind::kMethodNotAllowed);
  ASSERT_NE(m.allow, nullptr);
  EXPECT_EQ(*m.allow, "OPTIONS, DELETE, GET, POST");
}

// Overlapping patterns: static before parameter before "*", falling back by method.
TEST(Router, PrefersStaticThenParameterThenPrefix) {
  Router r;
  r.add("GET", "/a/new", stub);
  r.add("GET", "/a/:id", stub);
  r.add("POST", "/a/:id", stub);
  r.add("PUT", "/a*", stub);
  r.add("GET", "/a/:id/edit", stub);
  // When no pattern serves the method, the first one in order of preference is reported, so DELETE
  // on "/a/new" names "/a/new". POST on "/a/7/edit" passes over the longer pattern, which has only
  // GET, and "/a/:id" takes "7/edit".
  struct Case {
    const char* method;
    const char* path;
    Kind kind;
    const char* pattern;
  } cases[] = {
      {"GET", "/a/new", Kind::kRoute, "/a/new"},
      {"POST", "/a/new", Kind::kRoute, "/a/:id"},  // static has no POST: parameter
      {"PUT", "/a/new", Kind::kRoute, "/a*"},      // nor the parameter: prefix
      {"DELETE", "/a/new", Kind::kMethodNotAllowed, "/a/new"},
      {"GET", "/a/7/edit", Kind::kRoute, "/a/:id/edit"},
      {"POST", "/a/7/edit", Kind::kRoute, "/a/:id"},   // a trailing parameter takes the rest
      {"GET", "/a/", Kind::kMethodNotAllowed, "/a*"},  // a parameter needs one byte
      {"PUT", "/a/", Kind::kRoute, "/a*"},
      {"OPTIONS", "/abc", Kind::kOptions, "/a*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Router::Match m = r.match(c.method, c.path);
    EXPECT_EQ(m.kind, c.kind);
    ASSERT_NE(m.pattern, nullptr);
    EXPECT_EQ(*m.pattern, c.pattern);
  }
}

TEST(Router, ParametersInTheMiddleStopAtSlash) {
  Router r;
  r.add("GET", "/u/:user/p/:post", stub);
  Router::Match m = r.match("GET", "/u/ann/p/12");
  ASSERT_EQ(m.kind, Kind::kRoute);
  ASSERT_EQ(m.params.size(), 2u);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // template list.
  EXPECT_EQ(m.params[0], (std::pair<std::string, std::string>("user", "ann")));
  EXPECT_EQ(m.params[1], (std::pair<std::string, std::string>("post", "12")));
  // A parameter in the middle needs a byte as well, so an empty segment does not match.
  EXPECT_EQ(r.match("GET", "/u//p/12").kind, Kind::kNotFound);
}

}  // namespace
}  // namespace web
