/*
 * Runs serveContent on real files and pipes and checks the status, headers and body it gives.
 * serve() opens a file and hands its descriptor and modification time to serveFd(), which builds a
 * request, runs the call to its end and copies what the writer received into an Answer. The tables
 * cover conditional requests, content types, single and multiple ranges and If-Range. Further
 * tests take a descriptor that cannot seek, writes that fail, and the scan of a tag list on its
 * own.
 */
#include "web/content.hpp"

#include <fcntl.h>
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
#include "util/http_date.hpp"
#include "web/app.hpp"

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::time_t kModTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// The same moment as kModTime in the form that Last-Modified uses; the two must change together.
constexpr const char* kModText = "Sun, 06 Nov 1994 08:49:37 GMT";
// Each digit equals its own offset, so the body of a range answer shows which positions were sent:
// bytes 7-9 read "789".
constexpr const char* kTen = "0123456789";

// What one request produced, copied out so that it outlives the writer local to serveFd().
struct Answer {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// Files in a temporary directory, each served through serveContent on a fresh request.
class Content : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a string
  // constant.
  void SetUp() override {
    char tmpl[] = "/tmp/content_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a file whose modification time is kModTime and a half second.
  std::string file(const std::string& name, const std::string& content,
                   struct timespec mtime = {kModTime, 500000000}) {
    std::string path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement. That has to happen
    // before the times are set, or the late write would move the modification time again.
    std::ofstream(path, std::ios::binary) << content;
    // Access time first, modification time second, as utimensat expects them.
    struct timespec times[2] = {mtime, mtime};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // Serves `path` under base name `name` for a GET with `headers`.
  Answer serve(const std::string& path, const std::string& name,
               std::vector<std::pair<std::string, std::string>> headers = {},
               support::FakeWriter* writer = nullptr) {
    // The descriptor belongs to serve(): it stays open for the whole call and is closed only once
    // the answer has been copied.
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    struct stat st {};
    ::fstat(fd, &st);
    // The time comes from fstat and not from a constant, so whatever file() set is what the
    // conditions are compared with.
    Answer a = serveFd(fd, name, st.st_mtim, std::move(headers), writer);
    ::close(fd);
    return a;
  }

  // Takes time and descriptor separately, so that a pipe can be served with a time of the test's
  // choosing. Without a writer it uses its own; a test passes one to preset headers, to make
  // writes fail or to count them.
  Answer serveFd(int fd, const std::string& name, struct timespec mtime,
                 std::vector<std::pair<std::string, std::string>> headers,
                 support::FakeWriter* writer = nullptr) {
    support::FakeWriter own;
    support::FakeWriter& w = writer ? *writer : own;
    App app;
    http::Request req = support::makeRequest("GET", "/f");
    // add() keeps a repeated name as a further line, which the two-line If-None-Match and If-Match
    // cases need.
    for (auto& [k, v] : headers) req.headers.add(k, v);
    Context c(app, req, w);
    // No error is expected even when the answer is a 412, 416 or 500, or when writing fails:
    // serveContent deals with these itself and reports success to its caller.
    Error err = support::runSync(serveContent(c, name, mtime, fd));
    EXPECT_FALSE(err) << err.text();
    return {w.status(), w.sentHeaders(), w.body()};
  }

  fs::path dir_;
};

TEST_F(Content, WholeFileHeaders) {
  Answer a = serve(file("a.css", "body{}"), "a.css");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "body{}");
  EXPECT_EQ(a.headers.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(a.headers.get("Content-Length"), "6");
  EXPECT_EQ(a.headers.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(a.headers.get("Last-Modified"), kModText);
  // No Etag is made up for a file. That is why, in the tables below, a tag in If-Match or
  // If-None-Match matches nothing and only the star does.
  EXPECT_FALSE(a.headers.contains("Etag"));
  EXPECT_FALSE(a.headers.contains("Cache-Control"));
}

TEST_F(Content, NoLastModifiedAtTheEpoch) {
  Answer a = serve(file("a.css", "x", {0, 0}), "a.css");
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.headers.contains("Last-Modified"));
  // Without a modification time the date conditions are not looked at.
  a = serve(file("a.css", "x", {0, 0}), "a.css",
            {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}});
  // The date given is one second after the file's time, which for any other file means 304; here a
  // time of zero switches the condition off.
  EXPECT_EQ(a.status, 200);
  // The epoch is still a time that If-Range can name.
  a = serve(file("ten", kTen, {0, 0}), "ten",
            {{"Range", "bytes=1-2"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "12");
}

// The rows also fix which condition wins. If-Match overrides If-Unmodified-Since, a non-empty
// If-None-Match overrides If-Modified-Since, and a failed first pair gives 412 before the second
// pair can give 304. The star stands for any existing file, so it passes If-Match and turns
// If-None-Match into 304.
TEST_F(Content, Preconditions) {
  std::string path = file("a.css", "body{}");
  // The file is half a second past this date, yet the two must count as equal, since an HTTP date
  // has no fraction. Comparing the full time would make the file look newer and give 200 instead
  // of 304.
  const std::string same = kModText;
  const std::string before = util::formatHttpDate(kModTime - 1);
  const std::string after = util::formatHttpDate(kModTime + 1);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"none", {}, 200},
      {"modified since the same second", {{"If-Modified-Since", same}}, 304},
      {"modified since a second earlier", {{"If-Modified-Since", before}}, 200},
      {"modified since later", {{"If-Modified-Since", after}}, 304},
      {"modified since, RFC 850 form",
       {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}},
       304},
      // 70 is 2070, not 1970, while the clock is within 50 years of 2070.
      {"modified since, RFC 850 form, year 70 is ahead",
       {{"If-Modified-Since", "Thursday, 01-Jan-70 00:00:00 GMT"}},
       304},
      {"modified since, asctime form", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304},
      {"modified since, no date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"none-match tag beats modified-since",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", same}},
       200},
      {"none-match star", {{"If-None-Match", "*"}}, 304},
      {"none-match star after tags", {{"If-None-Match", "\"a\", W/\"b\" ,*"}}, 304},
      {"none-match star after a malformed element", {{"If-None-Match", "abc, *"}}, 200},
      {"empty none-match counts as absent",
       {{"If-None-Match", ""}, {"If-Modified-Since", same}},
       304},
      {"none-match on two lines, star on the second",
       {{"If-None-Match", "\"a\""}, {"If-None-Match", "*"}},
       304},
      {"none-match: an empty first line, star on the second",
       {{"If-None-Match", ""}, {"If-None-Match", "*"}},
       304},
      {"none-match on two lines, malformed element before the star",
       {{"If-None-Match", "abc"}, {"If-None-Match", "*"}},
       200},
      {"match star", {{"If-Match", "*"}}, 200},
      {"match on two lines, star on the second", {{"If-Match", "\"a\""}, {"If-Match", "*"}}, 200},
      {"match tag", {{"If-Match", "\"abc\""}}, 412},
      {"match weak tag then star", {{"If-Match", "W/\"abc\", *"}}, 200},
      {"match malformed then star", {{"If-Match", "abc, *"}}, 412},
      {"unmodified since a second earlier", {{"If-Unmodified-Since", before}}, 412},
      {"unmodified since the same second", {{"If-Unmodified-Since", same}}, 200},
      {"match star overrides unmodified-since",
       {{"If-Match", "*"}, {"If-Unmodified-Since", before}},
       200},
      {"unmodified-since before modified-since",
       {{"If-Unmodified-Since", before}, {"If-Modified-Since", same}},
       412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = serve(path, "a.css", c.headers);
    EXPECT_EQ(a.status, c.status);
    // The date goes out with 200, 304 and 412 alike.
    EXPECT_EQ(a.headers.get("Last-Modified"), kModText);
    if (c.status == 200) {
      EXPECT_EQ(a.body, "body{}");
    } else {
      // Neither a 304 nor a 412 has a body here, and no length may announce one.
      EXPECT_EQ(a.body, "");
      EXPECT_FALSE(a.headers.contains("Content-Length"));
    }
    if (c.status == 304) {
      EXPECT_FALSE(a.headers.contains("Content-Type"));
    }
  }
}

// The headers are on the writer before the call, so this shows that a 304 removes what is already
// there and does not merely refrain from adding it.
TEST_F(Content, NotModifiedDropsBodyHeaders) {
  support::FakeWriter w;
  w.headers().set("Content-Type", "text/x-preset");
  w.headers().set("Content-Encoding", "gzip");
  Answer a = serve(file("a.css", "x"), "a.css", {{"If-None-Match", "*"}}, &w);
  EXPECT_EQ(a.status, 304);
  EXPECT_FALSE(a.headers.contains("Content-Type"));
  EXPECT_FALSE(a.headers.contains("Content-Encoding"));
  EXPECT_FALSE(a.headers.contains("Content-Length"));
}

// A known extension decides even against the content: X.PNG holds plain text and is still sent as
// an image, and its capitals do not matter. Without an extension the first bytes decide. In the
// row "long" the only control byte stands at offset 600, too far in to be looked at, so the file
// still counts as text, while the same byte at the start of "blob" makes it binary.
TEST_F(Content, ContentTypeByExtensionOrSniffing) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because the picture row contains zero bytes; the s
    // suffix on its literal keeps them.
    std::string content;
    const char* type;
  } cases[] = {
      {"a.css", "body{}", "text/css; charset=utf-8"},
      {"a.min.css", "x", "text/css; charset=utf-8"},
      {"X.PNG", "not really a png", "image/png"},
      {"notes", "plain ASCII text\n", "text/plain; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"picture", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"page", " \r\n\t<HtMl><body>hi</body></html>", "text/html; charset=utf-8"},
      {"blob", "\x01\x02\x03"s, "application/octet-stream"},
      {"long", std::string(600, 'a') + "\x01", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = serve(file(c.name, c.content), c.name);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.get("Content-Type"), c.type);
    // Sniffing rewinds: the whole file follows.
    EXPECT_EQ(a.body, c.content);
    EXPECT_EQ(a.headers.get("Content-Length"), std::to_string(c.content.size()));
  }
}

// A range that can be met gives 206 and is cut at the last byte, so 7-100 becomes 7-9. A
// well-formed range that touches no byte gives 416 with the file size in Content-Range; -0 is one
// of these, as it asks for the last zero bytes. A malformed range gives 416 without Content-Range.
// The row 0-,0- asks for 20 bytes of a file of 10 and gets the whole file with 200, as does a
// header that names no range.
TEST_F(Content, RangesOfATenByteFile) {
  std::string path = file("ten", kTen);
  struct Case {
    const char* range;
    int status;
    const char* contentRange;  // "" for none
    std::string body;
  } cases[] = {
      {"bytes=0-0", 206, "bytes 0-0/10", "0"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=5-", 206, "bytes 5-9/10", "56789"},
      {"bytes=7-100", 206, "bytes 7-9/10", "789"},
      {"bytes=10-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=3-1", 416, "", "invalid range\n"},
      {"items=0-1", 416, "", "invalid range\n"},
      {"bytes=0-,0-", 200, "", kTen},
      {"bytes=", 200, "", kTen},
      {"", 200, "", kTen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Answer a = serve(path, "ten", {{"Range", c.range}});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.headers.get("Content-Range"), c.contentRange);
    // The error text replaces the file as the body, so the file's date does not go with it, and
    // the type is that of the message.
    if (c.status == 416) {
      EXPECT_EQ(a.headers.get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.headers.get("X-Content-Type-Options"), "nosniff");
      EXPECT_FALSE(a.headers.contains("Last-Modified"));
      EXPECT_FALSE(a.headers.contains("Content-Length"));
    } else {
      EXPECT_EQ(a.headers.get("Accept-Ranges"), "bytes");
      EXPECT_EQ(a.headers.get("Content-Length"), std::to_string(c.body.size()));
      // The name has no extension, so the type is sniffed from the start of the file, also when
      // the range begins further on.
      EXPECT_EQ(a.headers.get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.headers.get("Last-Modified"), kModText);
    }
  }
}

// No range can overlap an empty file, but the answer is 200 and not the 416 that a start at the
// end gives for a file with content.
TEST_F(Content, EmptyFileWithRangeIsWhole) {
  Answer a = serve(file("empty.css", ""), "empty.css", {{"Range", "bytes=0-"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.headers.get("Content-Length"), "0");
}

// Splits a multipart/byteranges body into (Content-Range, Content-Type, bytes) parts.
struct Part {
  // The first two hold whole header lines, name included, and are compared in that form.
  std::string range, type, bytes;
};
// Relies on each part head being exactly Content-Range, then Content-Type, then an empty line.
// Every round starts with pos on a delimiter and leaves it on the next one. The loop ends at the
// closing delimiter, where "--" stands in place of the line break.
std::vector<Part> parseMultipart(const std::string& body, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delim = "--" + boundary;
  std::size_t pos = 0;
  // If the body does not open with a delimiter, this reports it and the loop below does not run,
  // so the caller sees no parts.
  EXPECT_EQ(body.compare(0, delim.size() + 2, delim + "\r\n"), 0);
  while (body.compare(pos, delim.size() + 2, delim + "\r\n") == 0) {
    pos += delim.size() + 2;
    std::size_t headEnd = body.find("\r\n\r\n", pos);
    std::string head = body.substr(pos, headEnd - pos);
    pos = headEnd + 4;
    // The line break before a delimiter belongs to the delimiter and not to the data. It therefore
    // ends the bytes of this part and is stepped over by next + 2.
    std::size_t next = body.find("\r\n" + delim, pos);
    Part p;
    std::size_t nl = head.find("\r\n");
    p.range = head.substr(0, nl);
    p.type = head.substr(nl + 2);
    p.bytes = body.substr(pos, next - pos);
    parts.push_back(p);
    pos = next + 2;
  }
  // Nothing may follow the closing delimiter and its line break.
  EXPECT_EQ(body.substr(pos), delim + "--\r\n");
  return parts;
}

TEST_F(Content, SeveralRangesAreMultipart) {
  std::string path = file("ten", kTen);
  // The parts must come back in the order asked for, neither sorted nor merged, and a blank after
  // a comma is allowed. The last range means the final two bytes, 8 and 9.
  Answer a = serve(path, "ten", {{"Range", "bytes=4-5, 0-1,-2"}});
  ASSERT_EQ(a.status, 206);
  std::string type(a.headers.get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Each part names its own range, so the answer as a whole names none.
  EXPECT_FALSE(a.headers.contains("Content-Range"));
  EXPECT_EQ(a.headers.get("Accept-Ranges"), "bytes");
  // The length counts the delimiters and part heads as well, not just the six bytes of data.
  EXPECT_EQ(a.headers.get("Content-Length"), std::to_string(a.body.size()));

  std::vector<Part> parts = parseMultipart(a.body, boundary);
  ASSERT_EQ(parts.size(), 3u);
  const char* ranges[] = {"bytes 4-5/10", "bytes 0-1/10", "bytes 8-9/10"};
  const char* bytes[] = {"45", "01", "89"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i].range, "Content-Range: "s + ranges[i]);
    EXPECT_EQ(parts[i].type, "Content-Type: text/plain; charset=utf-8");
    EXPECT_EQ(parts[i].bytes, bytes[i]);
  }

  // A new boundary for every answer.
  Answer b = serve(path, "ten", {{"Range", "bytes=0-0,2-2"}});
  EXPECT_NE(b.headers.get("Content-Type"), type);
}

// The date has to name the file's second exactly. One second later is refused just like one second
// earlier, whereas If-Modified-Since accepts a later date. A value that does not match, a tag or
// an unreadable date is no error: the Range header is ignored and the whole file goes out with
// 200.
TEST_F(Content, IfRangeByDateOnly) {
  std::string path = file("ten", kTen);
  struct Case {
    const char* ifRange;
    int status;
  } cases[] = {
      {kModText, 206},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 206},
      {"Sun, 06 Nov 1994 08:49:38 GMT", 200},
      {"Sun, 06 Nov 1994 08:49:36 GMT", 200},
      {"\"etag\"", 200},
      {"W/\"etag\"", 200},
      {"not a date", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ifRange);
    Answer a = serve(path, "ten", {{"Range", "bytes=1-2"}, {"If-Range", c.ifRange}});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.status == 206 ? "12" : kTen);
  }
}

TEST_F(Content, SeekerCannotSeek) {
  struct Case {
    const char* name;  // with an extension the size measure fails; without, the rewind
  } cases[] = {{"stream.css"}, {"stream"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Three bytes fit into the pipe's buffer, so the write does not wait for a reader. Closing the
    // write end afterwards lets a read for sniffing reach the end instead of blocking.
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    ::close(fds[1]);
    support::FakeWriter w;
    // Headers of this kind describe the content that was meant to be sent. The 500 carries another
    // body, so they must be gone from it.
    for (const char* h : {"Cache-Control", "Content-Encoding", "Etag", "Content-Length"})
      w.headers().set(h, "1");
    // A real time is passed, so that a missing Last-Modified below is due to the error and not to
    // the rule for a time of zero.
    Answer a = serveFd(fds[0], c.name, {kModTime, 0}, {}, &w);
    ::close(fds[0]);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "seeker can't seek\n");
    EXPECT_EQ(a.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.headers.get("X-Content-Type-Options"), "nosniff");
    for (const char* h :
         {"Cache-Control", "Content-Encoding", "Etag", "Content-Length", "Last-Modified"})
      EXPECT_FALSE(a.headers.contains(h)) << h;
  }
}

TEST_F(Content, FailedWriteEndsQuietly) {
  std::string path = file("ten", kTen);
  // The three values lead to the whole file, a single range and a multipart answer, so the first
  // write fails once on each route.
  for (const char* range : {"", "bytes=1-2", "bytes=1-2,4-5"}) {
    SCOPED_TRACE(range);
    support::FakeWriter w;
    w.failWrites(std::make_error_code(std::errc::broken_pipe));
    Answer a = serve(path, "ten", {{"Range", range}}, &w);  // serve() checks for success
    // The status goes out ahead of the body, so it is there although no byte of the body arrived.
    EXPECT_NE(a.status, 0);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(w.writes(), 1);  // nothing more is tried after the first failure
  }
}

// The scan walks the comma-separated elements and stops at the first one that is no tag, so a star
// behind it is not found. Empty elements and blanks are skipped. A tag is quoted text, with W/ in
// front if it is weak; a small w, a missing closing quote and a blank between the quotes all make
// it malformed.
TEST(EntityTagList, StarBeforeFirstMalformedElement) {
  struct Case {
    const char* list;
    bool star;
  } cases[] = {
      {"*", true},
      {" * ", true},
      {",,*", true},
      {"\"a\",*", true},
      {"W/\"a\" , \"b\", *", true},
      {"\"a\"", false},
      {"", false},
      {"a, *", false},
      {"\"a, *", false},
      {"w/\"a\", *", false},
      {"\"a b\", *", false},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::entityTagListHasStar(c.list), c.star) << c.list;
}

}  // namespace
}  // namespace web
