/*
 * Sends requests through a whole App, in process, to check how registered directories are served.
 * The fixture builds a tree on disk and registers several prefixes over it; get() then runs
 * App::serve to its end against a fake writer and returns the status, headers, body and error
 * text. A middleware copies that text into the fixture, so tests see more than the client does.
 * The last test calls staticRoot directly, without the fixture.
 */
#include "web/static.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_writer.hpp"
#include "web/app.hpp"

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kNotFound = "{\"message\":\"Not Found\"}\n";
constexpr const char* kInternal = "{\"message\":\"Internal Server Error\"}\n";
// The s suffix keeps the zero bytes; built from a plain char pointer, the string would end after 8
// of its 16 bytes.
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;

struct Answer {
  int status = 0;
  http::Headers headers;
  std::string body;
  std::string error;  // the handler's error text, as the request log would show it
};

// Runs the rest of the chain, copies its error text out and hands the same error on, so the
// response is still made from it. next is taken by value because the coroutine frame must own it
// across the co_await; c and out must outlive the call.
asio::awaitable<Error> recordError(Handler next, Context& c, std::string* out) {
  Error err = co_await next(c);
  *out = err.text();
  co_return err;
}

// A directory tree in a temporary directory, served at /css (its css folder) and /bare (a
// folder without index.html), with /gone pointing at a missing directory and /file and
// /filelink at roots that are a regular file and a link to one.
class Static : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/static_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::path css = dir_ / "css";
    fs::create_directories(css / "withindex");
    fs::create_directories(css / "noindex");
    // A directory that bears the index file's name, so /css/dirindex/ finds an index that is not a
    // regular file.
    fs::create_directories(css / "dirindex" / "index.html");
    write(dir_ / "main", "outside the root");
    write(css / "a.css", "a{}");
    write(css / "A.css", "A{}");
    write(css / "aA.css", "aA{}");
    write(css / "a%41.css", "a%41{}");
    write(css / "a b.css", "spaced{}");
    write(css / ".hidden", "hidden text");
    write(css / ".map", "{}");
    write(css / "foo", "plain text without extension\n");
    write(css / "pic", kPng);
    write(css / "X.PNG", kPng);
    write(css / "ten", "0123456789");
    write(css / "index.html", "<p>index</p>");
    write(css / "withindex" / "index.html", "<p>sub index</p>");
    write(css / "noindex" / "other.txt", "x");
    fs::create_symlink("a.css", css / "link.css");
    fs::create_symlink("../main", css / "out");
    // A blocking open of a FIFO without a writer would hang, so the 404 expected for it also shows
    // that the handler does not wait there.
    ASSERT_EQ(::mkfifo((css / "fifo").c_str(), 0600), 0);

    registerStatic(app_, "/css", css.string());
    registerStatic(app_, "/bare", (css / "noindex").string());
    registerStatic(app_, "/gone", (dir_ / "missing").string());
    registerStatic(app_, "/file", (dir_ / "main").string());
    registerStatic(app_, "/filelink", (css / "link.css").string());
    // The pointer to lastError_ stays good because each request runs to its end inside get(),
    // while the fixture is alive.
    app_.use([this](Handler next) -> Handler {
      return [next, out = &lastError_](Context& c) { return recordError(next, c, out); };
    });
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the next request; an existing file is replaced.
  static void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }

  Answer get(const std::string& target, const char* method = "GET",
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request req = support::makeRequest(method, target);
    for (auto& [k, v] : headers) req.headers.add(k, v);
    support::FakeWriter w;
    // Cleared first, so that a request which sets no text does not show the one before it.
    lastError_.clear();
    support::runSync(app_.serve(req, w));
    return {w.status(), w.sentHeaders(), w.body(), lastError_};
  }

  fs::path dir_;
  App app_;
  std::string lastError_;
};

// The escape cases depend on how often a path is decoded. In /css/%2541.css the first pass turns
// %25 into %, leaving %41.css, and the second gives A.css. In /css/%61%2541.css a single pass
// gives a%41.css, a file that really has that name. /css/%25 becomes a lone % after the first
// pass, which the second cannot decode, hence the 500.
TEST_F(Static, FilesAndRefusals) {
  struct Case {
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"/css/a.css", 200, "a{}"},
      {"/css/a.css?v=2", 200, "a{}"},
      {"/css/a.css/", 200, "a{}"},
      {"/css/x/../a.css", 200, "a{}"},
      {"/css/./a.css", 200, "a{}"},
      {"/css/a%20b.css", 200, "spaced{}"},
      {"/css/%2541.css", 200, "A{}"},  // decoded by the server, then again here
      {"/css/a%2541.css", 200, "aA{}"},
      {"/css/%61%2541.css", 200, "a%41{}"},  // matched as sent, so decoded once only
      {"/css/A.css", 200, "A{}"},
      {"/css/.hidden", 200, "hidden text"},
      {"/css.map", 200, "{}"},
      {"/cssfoo", 200, "plain text without extension\n"},
      {"/css/index.html", 200, "<p>index</p>"},
      {"/css/", 200, "<p>index</p>"},
      {"/css/withindex/", 200, "<p>sub index</p>"},
      {"/css/link.css", 200, "a{}"},
      {"/css/out", 200, "outside the root"},  // links are followed wherever they lead
      {"/css/../main", 404, kNotFound},
      {"/css/x/../../main", 404, kNotFound},
      {"/css/%2e%2e/main", 404, kNotFound},
      {"/css/%2e%2e%2fmain", 404, kNotFound},
      {"/css/%2E%2E/main", 404, kNotFound},
      {"/css/..%2fmain", 404, kNotFound},
      {"/css//a.css", 404, kNotFound},
      {"/css/%00", 404, kNotFound},
      {"/css/%ff.css", 404, kNotFound},
      {"/css/%ff/../a.css", 200, "a{}"},  // the byte goes with its element
      {"/css/missing.css", 404, kNotFound},
      {"/css/noindex/", 404, kNotFound},
      {"/css/dirindex/", 404, kNotFound},
      {"/css/fifo", 404, kNotFound},
      {"/bare/", 404, kNotFound},
      {"/gone/a.css", 404, kNotFound},
      {"/gone/", 404, kNotFound},
      {"/css/%25", 500, kInternal},
      {"/css/%25zz", 500, kInternal},
      {"/gone/%25", 500, kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = get(c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    if (c.status == 404) {
      EXPECT_EQ(a.error, "code=404, message=Not Found");
    }
  }
}

// A root that is a regular file, directly or through a link, must give neither its content nor a
// redirect, even where the cleaned path is the root itself, as with /file/x/.. here.
TEST_F(Static, RootThatIsNoDirectoryIsNotFound) {
  const char* targets[] = {
      "/file",   "/file/",    "/file/.",    "/file/x/..",     "/file/%2e",       "/file/a.css",
      "/file//", "/filelink", "/filelink/", "/filelink/x/..", "/filelink/a.css",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    Answer a = get(target);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, kNotFound);
    EXPECT_EQ(a.error, "code=404, message=Not Found");
    EXPECT_FALSE(a.headers.contains("Location"));
  }
  // A malformed escape is still found before the root is looked at.
  EXPECT_EQ(get("/file/%25").status, 500);
}

// The text quotes the escape as it stands after the first decoding, so %25zz in the target is
// reported as %zz.
TEST_F(Static, ErrorTexts) {
  EXPECT_EQ(get("/css/%25").error, "failed to unescape path variable: invalid URL escape \"%\"");
  EXPECT_EQ(get("/css/%25zz").error,
            "failed to unescape path variable: invalid URL escape \"%zz\"");
  EXPECT_EQ(get("/css/a.css").error, "");
}

// A directory asked for without a final slash is redirected whether or not it has an index, and
// the query is dropped. The a%20dir case names a directory that does not exist: the .. removes it
// when the file is looked up, but Location keeps the path uncleaned.
TEST_F(Static, DirectoryRedirects) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/css", "/css/"},
      {"/css?x=1", "/css/"},
      {"/css/withindex", "/css/withindex/"},
      {"/css/noindex", "/css/noindex/"},
      {"/css/a%20dir/..", "/css/a dir/../"},  // the decoded path, not escaped again
      {"/bare", "/bare/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = get(c.target);
    EXPECT_EQ(a.status, 301);
    EXPECT_EQ(a.headers.get("Location"), c.location);
    EXPECT_EQ(a.body, "");
  }
}

// foo and pic have no extension, so their types must come from their content.
TEST_F(Static, ContentTypes) {
  struct Case {
    const char* target;
    const char* type;
  } cases[] = {
      {"/css/a.css", "text/css; charset=utf-8"},
      {"/css/", "text/html; charset=utf-8"},
      {"/css/foo", "text/plain; charset=utf-8"},
      {"/css/pic", "image/png"},
      {"/css/X.PNG", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = get(c.target);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.get("Content-Type"), c.type);
  }
}

TEST_F(Static, OnlyGet) {
  Answer a = get("/css/a.css", "HEAD");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.headers.get("Allow"), "OPTIONS, GET");
  EXPECT_EQ(get("/css/a.css", "POST").status, 405);
}

// The file holds 10 bytes, at offsets 0 to 9. A range of -3 means the last three, offsets 7 to 9,
// while 10- starts one past the end and cannot be met. The empty error text shows that the 416 is
// written as a response and not returned as an error.
TEST_F(Static, ConditionalAndRangeThroughTheRoute) {
  Answer first = get("/css/ten");
  ASSERT_EQ(first.status, 200);
  std::string lastModified(first.headers.get("Last-Modified"));
  EXPECT_FALSE(lastModified.empty());
  EXPECT_EQ(get("/css/ten", "GET", {{"If-Modified-Since", lastModified}}).status, 304);
  Answer part = get("/css/ten", "GET", {{"Range", "bytes=-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "789");
  EXPECT_EQ(part.headers.get("Content-Range"), "bytes 7-9/10");
  Answer none = get("/css/ten", "GET", {{"Range", "bytes=10-"}});
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(none.error, "");
}

// Neither the first 404 nor the old content may be remembered. The second version is one byte
// longer, so a stale size would show as a cut body.
TEST_F(Static, SeesChangesWithoutCaching) {
  EXPECT_EQ(get("/css/new.css").status, 404);
  write(dir_ / "css" / "new.css", "v1");
  EXPECT_EQ(get("/css/new.css").body, "v1");
  write(dir_ / "css" / "new.css", "v2!");
  EXPECT_EQ(get("/css/new.css").body, "v2!");
}

// A relative directory is joined to the file root and then cleaned, so ../shared under /srv/app
// gives /srv/shared; an absolute one replaces the file root altogether.
TEST(StaticRoot, CleanedAndJoined) {
  struct Case {
    const char* fileRoot;
    const char* dir;
    const char* root;
  } cases[] = {
      {"/srv/app", "css", "/srv/app/css"},
      {"/srv/app", "./css/", "/srv/app/css"},
      {"/srv/app", "a/../images", "/srv/app/images"},
      {"/srv/app", "../shared", "/srv/shared"},
      {"/srv/app", "/var/www//static/", "/var/www/static"},
      {"/", "css", "/css"},
  };
  for (const Case& c : cases) EXPECT_EQ(staticRoot(c.fileRoot, c.dir), c.root) << c.dir;
}

}  // namespace
}  // namespace web
