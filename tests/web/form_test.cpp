/*
 * Feeds readForm() with bodies held in memory and checks which values the form has afterwards.
 * runReadForm() runs one call on an event loop of its own, and makeRequest() ties content type,
 * query and body reader together. Bodies arrive in pieces of different sizes, so that a name, an
 * escape or a delimiter can be split between two reads. The tests go from the order of body and
 * query values through size limits, the hand-off and failed reads to the temporary file of a large
 * upload. A body that cannot be used is no error: the query's values remain.
 */
#include "web/form.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_writer.hpp"
#include "support/thread_hand_off.hpp"

namespace web {
namespace {

namespace fs = std::filesystem;

using PieceReader = support::StringBody;

// Returns once the loop has no work left, which means that the read has finished. The request and
// its reader only have to live until then.
std::unique_ptr<Form> runReadForm(http::Request& request, FormLimits limits = {},
                                  http::HandOff handOff = {}) {
  asio::io_context io;
  std::unique_ptr<Form> result;
  std::exception_ptr error;
  asio::co_spawn(io, readForm(request, std::move(limits), std::move(handOff)),
                 [&](std::exception_ptr e, std::unique_ptr<Form> form) {
                   // Kept for after run(): an exception from readForm() is thrown again in the
                   // calling test instead of getting lost in this handler.
                   error = e;
                   result = std::move(form);
                 });
  io.run();
  if (error) std::rethrow_exception(error);
  return result;
}

// A request with an optional Content-Type, a raw query and a body reader.
http::Request makeRequest(const char* contentType, std::string query, PieceReader& reader) {
  http::Request request;
  request.method = "POST";
  request.rawQuery = std::move(query);
  if (contentType) request.headers.add("Content-Type", contentType);
  // The request only points at the reader, so the reader must outlive it.
  request.body = &reader;
  return request;
}

const char* const kUrlEncoded = "application/x-www-form-urlencoded";
// field() and kEnd spell out the same boundary; all three must agree.
const char* const kMultipart = "multipart/form-data; boundary=XyZ";

// Builds one part that carries a plain value. The body needs kEnd after the last part, as without
// the closing delimiter it counts as malformed.
std::string field(std::string_view name, std::string_view value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value) + "\r\n";
}
const std::string kEnd = "--XyZ--\r\n";

// One byte at a time splits everything that can be split, seven cuts at uneven places, and npos
// sets no limit on a piece.
const std::size_t kPieces[] = {1, 7, std::string::npos};

using Want = std::map<std::string, std::vector<std::string>>;

struct FormCase {
  const char* what;
  const char* contentType;  // null: no header
  std::string query;
  std::string body;
  Want want;  // the values of each listed name, in order (empty: absent)
  // A content type that gives no values must also leave the body unread.
  bool bodyRead;
};

// With a url-encoded body its values stand before those of the query, with a multipart body after
// them. As value() gives the first, a query of name=q and a body value b read as "b" in the one
// case and "q" in the other. In url-encoded text a bad piece is dropped alone, so message=ok
// survives message=%zz. A malformed multipart body loses all of its fields, even those that were
// complete before the fault.
TEST(ReadForm, SourcesAndPrecedence) {
  const FormCase cases[] = {
      {"no content type reads only the query",
       nullptr,
       "name=q",
       "name=b",
       {{"name", {"q"}}},
       false},
      {"a name twice: both kept in order",
       kUrlEncoded,
       "",
       "name=a&name=b",
       {{"name", {"a", "b"}}},
       true},
      {"url-encoded body before the query",
       kUrlEncoded,
       "name=q&x=1",
       "name=b",
       {{"name", {"b", "q"}}, {"x", {"1"}}},
       true},
      {"multipart body after the query",
       kMultipart,
       "name=q",
       field("name", "b") + kEnd,
       {{"name", {"q", "b"}}},
       true},
      {"text/plain gives nothing", "text/plain", "", "name=b", {{"name", {}}}, false},
      {"capitals and a charset parameter",
       "APPLICATION/X-WWW-FORM-URLENCODED; charset=UTF-8",
       "",
       "name=b",
       {{"name", {"b"}}},
       true},
      {"blanks around the media type",
       " \tapplication/x-www-form-urlencoded ;",
       "",
       "name=b",
       {{"name", {"b"}}},
       true},
      {"a query piece with a semicolon is dropped",
       nullptr,
       "message=hi&name=bob;x",
       "",
       {{"name", {}}, {"message", {"hi"}}},
       false},
      {"plus, escapes and a bad escape in the body",
       kUrlEncoded,
       "",
       "name=a+b%21&message=%zz&message=ok",
       {{"name", {"a b!"}}, {"message", {"ok"}}},
       true},
      {"empty value reads as empty",
       kUrlEncoded,
       "",
       "name=&message",
       {{"name", {""}}, {"message", {""}}},
       true},
      {"a multipart part with a file name gives no value",
       kMultipart,
       "",
       "--XyZ\r\nContent-Disposition: form-data; name=\"name\"; filename=\"n.txt\"\r\n\r\nbob\r\n" +
           kEnd,
       {{"name", {}}},
       true},
      {"a file part named name leaves the query's value",
       kMultipart,
       "name=q",
       "--XyZ\r\nContent-Disposition: form-data; name=\"name\"; filename=\"n.txt\"\r\n\r\nbob\r\n" +
           kEnd,
       {{"name", {"q"}}},
       true},
      {"multipart without boundary gives nothing",
       "multipart/form-data",
       "",
       field("name", "b") + kEnd,
       {{"name", {}}},
       false},
      {"multipart with an empty boundary gives nothing",
       "multipart/form-data; boundary=\"\"",
       "",
       field("name", "b") + kEnd,
       {{"name", {}}},
       false},
      {"multipart with unparsable parameters gives nothing",
       "multipart/form-data; boundary",
       "",
       field("name", "b") + kEnd,
       {{"name", {}}},
       false},
      {"quoted boundary, parameter name in capitals",
       "Multipart/Form-Data; BOUNDARY=\"XyZ\"",
       "",
       field("name", "b") + kEnd,
       {{"name", {"b"}}},
       true},
      {"quoted-printable multipart value",
       kMultipart,
       "",
       "--XyZ\r\nContent-Disposition: form-data; name=message\r\n"
       "Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n\r\nh=C3=A9llo\r\n" +
           kEnd,
       {{"message", {"h\xc3\xa9llo"}}},
       true},
      {"malformed multipart keeps the query only",
       kMultipart,
       "name=q",
       field("name", "b") + field("message", "m"),
       {{"name", {"q"}}, {"message", {}}},
       true},
  };
  for (const FormCase& c : cases) {
    for (std::size_t piece : kPieces) {
      PieceReader reader(c.body, piece);
      http::Request request = makeRequest(c.contentType, c.query, reader);
      std::unique_ptr<Form> form = runReadForm(request);
      ASSERT_NE(form, nullptr) << c.what;
      for (const auto& [name, values] : c.want) {
        EXPECT_EQ(form->values(name), values) << c.what << ": " << name << " piece " << piece;
        // An empty value and a missing one look the same here; only values() above tells them
        // apart, as one empty text or no text.
        EXPECT_EQ(form->value(name), values.empty() ? "" : values.front()) << c.what;
      }
      // From an empty body no byte can be taken, whether it was read or not.
      EXPECT_EQ(reader.taken() > 0, c.bodyRead && !c.body.empty()) << c.what;
    }
  }
}

TEST(ReadForm, UrlEncodedSizeLimit) {
  const std::size_t kLimit = 10 * 1024 * 1024;
  std::string exact = "name=b&message=";
  // Fills the message up until the whole body has the size of the limit. The 15 bytes of
  // "name=b&message=" count towards it, so the value is kLimit - 15 long.
  exact.resize(kLimit, 'm');
  for (std::size_t piece : {std::size_t{7}, std::string::npos}) {
    {
      PieceReader reader(exact, piece);
      http::Request request = makeRequest(kUrlEncoded, "name=q", reader);
      std::unique_ptr<Form> form = runReadForm(request);
      EXPECT_EQ(form->value("name"), "b") << "exactly at the limit is read";
      EXPECT_EQ(form->value("message").size(), kLimit - 15);
    }
    {
      PieceReader reader(exact + "m", piece);
      http::Request request = makeRequest(kUrlEncoded, "name=q", reader);
      std::unique_ptr<Form> form = runReadForm(request);
      // A body that is too long is dropped as a whole, although its first pair lay far below the
      // limit.
      EXPECT_EQ(form->values("name"), std::vector<std::string>{"q"}) << "one byte over";
      EXPECT_FALSE(form->has("message"));
    }
  }
}

TEST(ReadForm, LongBodyIsReadOnlyOneBytePastTheLimit) {
  FormLimits limits;
  limits.maxUrlEncoded = 10;
  for (std::size_t piece : kPieces) {
    PieceReader reader("name=b&message=" + std::string(1000, 'm'), piece);
    http::Request request = makeRequest(kUrlEncoded, "", reader);
    std::unique_ptr<Form> form = runReadForm(request, limits);
    EXPECT_EQ(form->size(), 0u);
    // The eleventh byte tells a body that is too long from one of exactly ten. Nothing behind it
    // is taken, even when the reader could give everything at once.
    EXPECT_EQ(reader.taken(), 11u) << piece;
  }
}

// A long url-encoded body is decoded on the hand-off, a short one where it was read; the values
// are the same, and a declared length (taken as room up front) changes nothing either.
TEST(ReadForm, LongUrlEncodedBodiesAreDecodedOnTheHandOff) {
  // The change comes exactly at kLongFormBytes, also when no length is declared; one byte less is
  // decoded without the hand-off.
  struct Case {
    std::size_t size;
    std::int64_t declared;  // as the request says; -1 for none (chunked)
    bool handedOff;
  } cases[] = {
      {kLongFormBytes - 1, -1, false},
      {kLongFormBytes, -1, true},
      {3 * kLongFormBytes, 3 * kLongFormBytes, true},
      {kLongFormBytes, 20 * kLongFormBytes, true},  // declared more than the limit: no matter
  };
  for (const Case& c : cases) {
    std::string body = "name=b%21&message=";
    body.resize(c.size, 'm');
    // Puts an escape into the last three bytes as well. Together with the one in the first value
    // it shows that the text was decoded from end to end.
    body.replace(c.size - 3, 3, "%21");
    PieceReader reader(body, 65536);
    http::Request request = makeRequest(kUrlEncoded, "name=q", reader);
    request.contentLength = c.declared;
    int handOffs = 0;
    std::unique_ptr<Form> form =
        runReadForm(request, FormLimits(), support::threadHandOff(handOffs));
    EXPECT_EQ(handOffs, c.handedOff ? 1 : 0) << c.size;
    EXPECT_EQ(form->values("name"), (std::vector<std::string>{"b!", "q"})) << c.size;
    const std::string message(form->value("message"));
    // 18 bytes are the text up to and including "message=", and 2 more go when the final %21
    // becomes a single character.
    EXPECT_EQ(message.size(), c.size - 18 - 2) << c.size;
    EXPECT_TRUE(message.ends_with("m!")) << c.size;
  }
}

TEST(ReadForm, FailedReadGivesNoBodyValues) {
  for (const char* type : {kUrlEncoded, kMultipart}) {
    PieceReader reader("name=b&" + field("name", "b") + kEnd, 7, /*failAtEnd=*/true);
    http::Request request = makeRequest(type, "message=q", reader);
    std::unique_ptr<Form> form = runReadForm(request);
    // The pair name=b had arrived whole before the read failed, but a body that breaks off gives
    // no values. The failure does not reach the caller as an exception either.
    EXPECT_EQ(form->value("name"), "") << type;
    EXPECT_EQ(form->value("message"), "q") << type;
  }
}

TEST(ReadForm, ThousandAndOnePartsGiveNoBodyValues) {
  std::string body;
  // Each part is well formed and the closing delimiter follows, so only the number of parts can be
  // the reason why the body gives nothing.
  for (int i = 0; i < 1001; ++i) body += field("name", "b");
  PieceReader reader(body + kEnd, std::string::npos);
  http::Request request = makeRequest(kMultipart, "message=q", reader);
  std::unique_ptr<Form> form = runReadForm(request);
  EXPECT_FALSE(form->has("name"));
  EXPECT_EQ(form->value("message"), "q");
}

// Points TMPDIR at a fresh directory for one test.
class TmpDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is built before TMPDIR changes, so the new directory lies in the usual place. The
    // string must not be const, because mkdtemp writes the final name into it.
    std::string tmpl = (fs::temp_directory_path() / "forms-test-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv runs, since that call may invalidate the pointer that getenv gave.
    if (old) oldTmpDir_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmpDir_)
      ::setenv("TMPDIR", oldTmpDir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  // Reads the directory anew at each call, so it can be asked both while the form lives and after
  // it is gone.
  std::vector<fs::path> entries() const {
    return {fs::directory_iterator(dir_), fs::directory_iterator()};
  }

  std::string dir_;
  // Stays without a value if TMPDIR was not set; TearDown() then removes the variable instead of
  // leaving an empty one.
  std::optional<std::string> oldTmpDir_;
};

TEST_F(TmpDirFixture, LargeFileGoesToATemporaryFileRemovedWithTheForm) {
  // One byte more than 32 MiB, enough for the file part to go to disk, while the small field
  // behind it is still read as a value.
  std::string big(32 * 1024 * 1024 + 1, 'z');
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"big.bin\"\r\n\r\n" + big +
      "\r\n" + field("name", "b") + kEnd;
  PieceReader reader(std::move(body), std::string::npos);
  http::Request request = makeRequest(kMultipart, "", reader);
  std::unique_ptr<Form> form = runReadForm(request);
  EXPECT_EQ(form->value("name"), "b");
  ASSERT_EQ(form->files().size(), 1u);
  EXPECT_TRUE(form->files()[0].inTempFile);
  EXPECT_EQ(form->files()[0].size, static_cast<std::int64_t>(big.size()));
  ASSERT_NE(form->tempFile(), nullptr);

  std::vector<fs::path> files = entries();
  // Stops here unless there is exactly one file, because the next lines use the first entry.
  ASSERT_EQ(files.size(), 1u);
  // rfind() from position 0 can only match at the very start, so this tests the prefix; the rest
  // of the name is left open.
  EXPECT_EQ(files[0].filename().string().rfind("multipart-", 0), 0u) << files[0];
  EXPECT_EQ(fs::file_size(files[0]), big.size());

  // The form owns the temporary file, and destroying the form deletes it. Whoever needs the
  // content has to read it while the form is alive.
  form.reset();
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace web
