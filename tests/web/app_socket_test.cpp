// The road of a request through a real App on a loopback socket: routing, the router's own
// answers and the central error handler as a client sees them, framing included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/fake_writer.hpp"
#include "support/test_server.hpp"
#include "web/app.hpp"

namespace web {
namespace {

// The name is taken by value so that it moves into the coroutine frame. The lambdas pass a
// temporary string that is gone before the awaitable runs, and a reference would dangle.
asio::awaitable<Error> named(Context& c, std::string name) {
  co_return co_await c.string(200, name);
}

asio::awaitable<Error> deleteStub(Context& c) {
  co_return co_await c.string(200, "deleteEntry id=" + std::string(c.param("id")));
}

// Like a static directory: shows the rest it got, and fails on a rest it cannot decode.
asio::awaitable<Error> staticStub(Context& c, std::string dir) {
  std::string_view rest = c.param("*");
  // Visits each '%' in turn. With "/css/%25zz" the rest arrives with its first escape already
  // decoded, as "/%zz", so this check fails and the client gets a 500.
  for (std::size_t i = rest.find('%'); i != std::string_view::npos; i = rest.find('%', i + 1)) {
    // The length test comes first and keeps both index reads in range. A rest ending in "%4" has i
    // + 2 equal to its size and counts as malformed.
    if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
      co_return newError("invalid URL escape");
  }
  co_return co_await c.string(200, dir + " rest=" + std::string(rest));
}

// The guestbook's route table with stub handlers, served on an ephemeral port.
class GuestbookSocket : public ::testing::Test {
 protected:
  // One app and one server serve all tests of the suite, so the tests must not change the routes.
  static void SetUpTestSuite() {
    app_ = new App;
    // No slash stands before the star, so "/cssx" matches too with the rest "x", and "/css" with
    // an empty rest.
    app_->add("GET", "/css*", [](Context& c) { return staticStub(c, "css"); });
    app_->add("GET", "/images*", [](Context& c) { return staticStub(c, "images"); });
    app_->add("GET", "/", [](Context& c) { return named(c, "showIndex"); });
    app_->add("POST", "/guestbook", [](Context& c) { return named(c, "addEntry"); });
    app_->add("DELETE", "/guestbook/:id", deleteStub);
    server_ = new support::TestServer(*app_);
  }
  static void TearDownTestSuite() {
    // Reverse order of construction, because the server was made from the app.
    delete server_;
    delete app_;
  }
  // Port 0 means that the server did not start. A fatal failure in SetUp keeps the test body from
  // running.
  void SetUp() override { ASSERT_NE(server_->port(), 0) << server_->error(); }

  static std::optional<support::ParsedResponse> request(const std::string& method,
                                                        const std::string& target) {
    // The last argument is true for upper-case HEAD alone, whose answer has no body. The "head" in
    // kMethods is another method, and its 405 does carry one.
    return support::roundTrip(server_->port(),
                              method + " " + target + " HTTP/1.1\r\nHost: test\r\n\r\n",
                              method == "HEAD");
  }

  static App* app_;
  static support::TestServer* server_;
};

App* GuestbookSocket::app_ = nullptr;
support::TestServer* GuestbookSocket::server_ = nullptr;

struct PathCase {
  const char* path;
  // When this is null the other two fields are null as well and must not be read.
  const char* served;  // the method a handler serves, or null when no pattern matches
  const char* allow;
  const char* body;  // what the handler answers
};

// The id takes everything after "/guestbook/", further slashes included, so "/guestbook//7" gives
// "/7". Escapes are not decoded for matching: "/%67uestbook" finds nothing. In a parameter %20
// arrives as a space, while %37 and %61 stay as sent.
const PathCase kPaths[] = {
    {"/", "GET", "OPTIONS, GET", "showIndex"},
    {"/guestbook", "POST", "OPTIONS, POST", "addEntry"},
    {"/guestbook/", nullptr, nullptr, nullptr},
    {"/guestbook/7", "DELETE", "OPTIONS, DELETE", "deleteEntry id=7"},
    {"/guestbook/7/", "DELETE", "OPTIONS, DELETE", "deleteEntry id=7/"},
    {"/GUESTBOOK", nullptr, nullptr, nullptr},
    {"/guestbooks", nullptr, nullptr, nullptr},
    {"/css/a.css", "GET", "OPTIONS, GET", "css rest=/a.css"},
    {"/cssx", "GET", "OPTIONS, GET", "css rest=x"},
    {"/css", "GET", "OPTIONS, GET", "css rest="},
    {"/images/logo.png", "GET", "OPTIONS, GET", "images rest=/logo.png"},
    {"/nothing", nullptr, nullptr, nullptr},
    {"//guestbook", nullptr, nullptr, nullptr},
    {"/guestbook//7", "DELETE", "OPTIONS, DELETE", "deleteEntry id=/7"},
    {"/guestbook/%37", "DELETE", "OPTIONS, DELETE", "deleteEntry id=%37"},
    {"/%67uestbook", nullptr, nullptr, nullptr},
    {"/css/a%20b.css", "GET", "OPTIONS, GET", "css rest=/a b.css"},
    {"/css/%61.css", "GET", "OPTIONS, GET", "css rest=/%61.css"},
};

// Method names are case-sensitive, so "get" on "/" is answered with 405.
const char* const kMethods[] = {"GET", "POST", "DELETE", "OPTIONS", "HEAD", "PUT", "get", "head"};

// 24 bytes with the line feed, the Content-Length expected below; the next body has 33.
const char kNotFound[] = "{\"message\":\"Not Found\"}\n";
const char kNotAllowed[] = "{\"message\":\"Method Not Allowed\"}\n";

TEST_F(GuestbookSocket, EveryPathWithEveryMethod) {
  for (const PathCase& pc : kPaths) {
    // A std::string, so that the comparisons below look at the text and not at pointers.
    for (std::string method : kMethods) {
      SCOPED_TRACE(method + " " + pc.path);
      auto r = request(method, pc.path);
      ASSERT_TRUE(r);
      const http::Headers& h = r->headers;
      bool head = method == "HEAD";
      // Has to come first, since comparing a string with a null served is undefined. An unknown
      // path gives 404 for OPTIONS too.
      if (!pc.served) {
        EXPECT_EQ(r->status, 404);
        EXPECT_FALSE(h.contains("Allow"));
        EXPECT_EQ(h.get("Content-Type"), head ? "" : "application/json");
        EXPECT_EQ(h.get("Content-Length"), head ? "" : "24");
        EXPECT_EQ(r->body, head ? "" : kNotFound);
      } else if (method == pc.served) {
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, pc.body);
        EXPECT_EQ(h.get("Content-Type"), "text/plain; charset=UTF-8");
      } else if (method == "OPTIONS") {
        EXPECT_EQ(r->status, 204);
        EXPECT_EQ(h.get("Allow"), pc.allow);
        EXPECT_FALSE(h.contains("Content-Type"));
        EXPECT_FALSE(h.contains("Content-Length"));
        EXPECT_EQ(r->body, "");
      } else {
        // HEAD lands here even on GET paths, because the router does not answer it through the GET
        // handler.
        EXPECT_EQ(r->status, 405);
        EXPECT_EQ(h.get("Allow"), pc.allow);
        EXPECT_EQ(h.get("Content-Type"), head ? "" : "application/json");
        EXPECT_EQ(h.get("Content-Length"), head ? "" : "33");
        EXPECT_EQ(r->body, head ? "" : kNotAllowed);
      }
    }
  }
}

TEST_F(GuestbookSocket, ErrorAnswersAndQueries) {
  // Indenting depends on the key alone: "pretty=0" still indents, "Pretty" does not. The query
  // plays no part in matching, so "/?guestbook" serves the index.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/css/%25zz", 500, "{\"message\":\"Internal Server Error\"}\n"},
      {"GET", "/css/%25zz?pretty", 500, "{\n  \"message\": \"Internal Server Error\"\n}\n"},
      {"GET", "/nothing?pretty", 404, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/nothing?pretty=0", 404, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/nothing?Pretty", 404, kNotFound},
      {"PUT", "/?pretty", 405, "{\n  \"message\": \"Method Not Allowed\"\n}\n"},
      {"POST", "/guestbook?x=1", 200, "addEntry"},
      {"GET", "/?guestbook", 200, "showIndex"},
      {"options", "/", 405, kNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = request(c.method, c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->headers.get("Content-Length"), std::to_string(std::string_view(c.body).size()));
  }
}

}  // namespace
}  // namespace web
