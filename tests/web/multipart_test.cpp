/*
 * Checks the reading of multipart form bodies, from whole requests down to the quoted-printable
 * decoder. Small builders put together a body with the fixed boundary "XyZ", a reader hands it
 * over in pieces, and readMultipart gives back the fields and files or nothing at all. Since input
 * may be cut anywhere, most bodies are read in several piece sizes, and the parser and decoder are
 * also fed directly at every split point. Further tests set limits on cost, headers and memory,
 * and follow files that outgrow memory into a temporary file that lives as long as the result.
 */
#include "web/multipart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_writer.hpp"
#include "support/thread_hand_off.hpp"

namespace web {
namespace {

namespace fs = std::filesystem;

using Fields = std::vector<std::pair<std::string, std::string>>;

using PieceReader = support::StringBody;

using support::runSync;

// One byte at a time cuts every delimiter, header and escape; seven is just the length of "--XyZ"
// with its line end; the last value means no cut at all.
const std::size_t kPieces[] = {1, 7, std::string::npos};

std::optional<MultipartForm> readInPieces(const std::string& body, std::size_t piece,
                                          const MultipartLimits& limits = {}) {
  PieceReader reader(body, piece);
  // The boundary here must match the one written by part and kEnd.
  return runSync(readMultipart(reader, "XyZ", limits));
}

// A part with the given header lines (each without its line end) and content.
std::string part(std::vector<std::string> headers, std::string_view content) {
  std::string out = "--XyZ\r\n";
  for (const std::string& h : headers) out += h + "\r\n";
  // The empty line ends the header block, and it is needed even when there are no headers.
  out += "\r\n";
  out += content;
  // This line end belongs to the delimiter that follows, not to the content, so a part made with
  // "" really has an empty value.
  out += "\r\n";
  return out;
}

std::string field(std::string_view name, std::string_view value) {
  // The name goes between the quotes unescaped, so a name holding a quote or backslash has to be
  // spelled out through part instead.
  return part({"Content-Disposition: form-data; name=\"" + std::string(name) + "\""}, value);
}

const std::string kEnd = "--XyZ--\r\n";

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct TempDir {
  TempDir() {
    // mkdtemp fills in the X characters in place, so it needs a string of its own that it may
    // write to.
    std::string tmpl = (fs::temp_directory_path() / "forms-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Directory order is unspecified, so callers should rely on the number of entries, or on a
    // name only when there is one.
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename());
    return out;
  }
  std::string path;
};

struct BodyCase {
  const char* what;
  std::string body;
  bool ok;
  // Compared in order, names and values alike; left empty in rows that must fail.
  Fields fields;
  // The expected file names only; contents are checked in separate tests.
  std::vector<std::string> files;
};

std::vector<BodyCase> bodyCases() {
  // A delimiter counts only at the start of a line and with nothing but blanks after it, so
  // "--XyZz" and "--XyZ-x" stay part of a value. Faults are weighed differently: a header line
  // without a colon fails the whole body, while a disposition that cannot be used, such as one
  // with an unterminated name, only drops its own part.
  return {
      {"two fields in order",
       field("name", "bob") + field("message", "hi there") + kEnd,
       true,
       {{"name", "bob"}, {"message", "hi there"}},
       {}},
      {"preamble and epilogue ignored",
       "junk before\r\n" + field("a", "1") + "--XyZ--\r\nepilogue --XyZ\r\n garbage",
       true,
       {{"a", "1"}},
       {}},
      {"close delimiter without line end", field("a", "1") + "--XyZ--", true, {{"a", "1"}}, {}},
      {"blanks after the delimiter",
       "--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--",
       true,
       {{"a", "v"}},
       {}},
      {"bare line feeds in the header block",
       "--XyZ\nContent-Disposition: form-data; name=a\n\nv\r\n--XyZ--",
       true,
       {{"a", "v"}},
       {}},
      {"empty value, line ends and the boundary text inside a value",
       field("e", "") + field("v", "x\r\ny\r\n--XyZz\r\n--XyZ-x") + kEnd,
       true,
       {{"e", ""}, {"v", "x\r\ny\r\n--XyZz\r\n--XyZ-x"}},
       {}},
      {"bytes are kept as they are",
       field("n\xff", std::string("\0\xc3\xa9", 3)) + kEnd,
       true,
       {{"n\xff", std::string("\0\xc3\xa9", 3)}},
       {}},
      {"a file name makes a file, never a value",
       part({"Content-Disposition: form-data; name=\"name\"; filename=\"a.txt\"",
             "Content-Type: text/plain"},
            "file body") +
           field("message", "m") + kEnd,
       true,
       {{"message", "m"}},
       {"a.txt"}},
      {"an empty file name leaves a field",
       part({"Content-Disposition: form-data; name=\"name\"; filename=\"\""}, "bob") + kEnd,
       true,
       {{"name", "bob"}},
       {}},
      {"disposition type in any case, quoted and token names",
       part({"content-disposition: FORM-DATA; NAME=\"a\\\"b\""}, "1") +
           part({"Content-Disposition: Form-Data ; name = c"}, "2") + kEnd,
       true,
       {{"a\"b", "1"}, {"c", "2"}},
       {}},
      {"parts that are no fields are skipped",
       part({"Content-Disposition: attachment; name=\"x\""}, "1") + part({}, "2") +
           part({"Content-Disposition: form-data"}, "3") +
           part({"Content-Disposition: form-data; name=\"\""}, "4") +
           part({"Content-Disposition: form-data; name=\"unterminated"}, "5") + field("k", "6") +
           kEnd,
       true,
       {{"k", "6"}},
       {}},
      {"quoted-printable in any case",
       part({"Content-Disposition: form-data; name=q",
             "Content-Transfer-Encoding: Quoted-Printable"},
            "caf=C3=a9 =\r\nsoft=3D=\nx") +
           kEnd,
       true,
       {{"q", "caf\xc3\xa9 soft=x"}},
       {}},
      {"a folded header line continues the field",
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"f\"\r\n\r\nv\r\n--XyZ--",
       true,
       {{"f", "v"}},
       {}},
      {"no parts at all", "--XyZ--\r\n", true, {}, {}},
      {"empty body", "", false, {}, {}},
      {"no delimiter", "name=bob", false, {}, {}},
      {"no close delimiter", field("a", "1"), false, {}, {}},
      {"ends inside a value", field("a", "1").substr(0, 50), false, {}, {}},
      {"ends inside the header block", "--XyZ\r\nContent-Disposition: form", false, {}, {}},
      {"ends after a delimiter", "--XyZ", false, {}, {}},
      {"header line without colon",
       part({"Content-Disposition form-data"}, "1") + kEnd,
       false,
       {},
       {}},
      {"header name with a blank",
       part({"Content Disposition: form-data; name=a"}, "1") + kEnd,
       false,
       {},
       {}},
      {"folded line first", part({" name=a"}, "1") + kEnd, false, {}, {}},
      {"a failure drops the fields before it",
       field("a", "1") + part({":x"}, "") + kEnd,
       false,
       {},
       {}},
  };
}

TEST(ReadMultipart, BodiesInEveryPieceSize) {
  for (const BodyCase& c : bodyCases()) {
    for (std::size_t piece : kPieces) {
      std::optional<MultipartForm> got = readInPieces(c.body, piece);
      // The row's own text and the piece size go into the message, as a fault often shows in just
      // one of the sizes.
      ASSERT_EQ(got.has_value(), c.ok) << c.what << " piece " << piece;
      if (!got) continue;
      EXPECT_EQ(got->fields, c.fields) << c.what << " piece " << piece;
      std::vector<std::string> files;
      for (const FormFile& f : got->files) files.push_back(f.fileName);
      EXPECT_EQ(files, c.files) << c.what << " piece " << piece;
    }
  }
}

TEST(MultipartParser, EverySplitPoint) {
  for (const BodyCase& c : bodyCases()) {
    // Runs up to and including the length, so the first and last rounds also feed an empty piece
    // before or after the whole body.
    for (std::size_t at = 0; at <= c.body.size(); ++at) {
      MultipartParser parser("XyZ");
      // The status is ignored here: the second feed comes even if the first piece has already
      // completed or broken the body, and neither outcome may be changed by it.
      parser.feed(std::string_view(c.body).substr(0, at));
      parser.feed(std::string_view(c.body).substr(at));
      // Only finish can tell that the input is over; a body cut short has to end in something
      // other than kDone here.
      MultipartParser::Status status = parser.finish();
      ASSERT_EQ(status == MultipartParser::Status::kDone, c.ok) << c.what << " split " << at;
      if (c.ok) {
        // take is called only after success, when there is a form to hand over.
        EXPECT_EQ(parser.take().fields, c.fields) << c.what << " split " << at;
      }
    }
  }
}

TEST(ReadMultipart, FileKeepsItsHeadersAndContent) {
  std::string body = part({"Content-Disposition: form-data; name=\"up\"; filename=\"a b.txt\"",
                           "Content-Type: text/plain"},
                          "line 1\r\nline 2") +
                     kEnd;
  // Seven bytes a piece cuts the 14 bytes of content, so they must be joined again without loss.
  std::optional<MultipartForm> got = readInPieces(body, 7);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->files.size(), 1u);
  const FormFile& f = got->files[0];
  EXPECT_EQ(f.fieldName, "up");
  EXPECT_EQ(f.fileName, "a b.txt");
  // The header was sent as "Content-Type", so the lookup has to ignore case.
  EXPECT_EQ(f.headers.get("content-type"), "text/plain");
  EXPECT_EQ(f.content, "line 1\r\nline 2");
  EXPECT_FALSE(f.inTempFile);
  // With the default limits this small file stays in memory, and then no temporary file is made.
  EXPECT_EQ(got->tempFile, nullptr);
}

TEST(ReadMultipart, ReadErrorFails) {
  std::string body = field("a", "1") + kEnd;
  PieceReader reader(body.substr(0, 30), 7, /*failAtEnd=*/true);
  EXPECT_FALSE(runSync(readMultipart(reader, "XyZ")));
}

std::string emptyParts(std::size_t n) {
  std::string body;
  // Odd parts are empty fields and even ones have no headers at all. The latter yield nothing but
  // still count as parts.
  for (std::size_t i = 0; i < n; ++i) body += (i % 2 ? field("f", "") : part({}, ""));
  return body + kEnd;
}

TEST(ReadMultipart, AtMostAThousandParts) {
  for (std::size_t piece : {std::size_t{7}, std::string::npos}) {
    std::optional<MultipartForm> got = readInPieces(emptyParts(1000), piece);
    ASSERT_TRUE(got);
    // Half of the thousand parts are fields; one part more, and the whole body is refused although
    // the number of fields stays at 500.
    EXPECT_EQ(got->fields.size(), 500u);
    EXPECT_FALSE(readInPieces(emptyParts(1001), piece));
  }
}

struct LimitCase {
  const char* what;
  MultipartLimits limits;
  std::string body;
  bool ok;
};

MultipartLimits withBudget(std::int64_t budget) {
  // The other limits keep their defaults, so the budget alone decides the outcome.
  MultipartLimits l;
  l.budget = budget;
  return l;
}

MultipartLimits withHeaderFields(std::size_t n) {
  // As above, with only the number of header fields narrowed.
  MultipartLimits l;
  l.maxHeaderFields = n;
  return l;
}

// A file part whose cost is 3 (name) + 500 + 400 + (19 + 200 + 39) + (12 + 200 + 10) + 5 = 1388.
const std::string kCostedFile =
    part({"Content-Disposition: form-data; name=\"upl\"; filename=\"f.txt\"",
          "Content-Type: text/plain"},
         "12345");

TEST(ReadMultipart, Limits) {
  // A field costs its name, its decoded value and 200 more: 1 + 799 + 200 = 1000 just fits, and
  // one more byte does not. In the quoted-printable row the 100 soft breaks add 300 raw bytes but
  // cost nothing. In the header rows with a limit of 3, a file with two headers keeps them on the
  // count, so a later part with two more makes 4 and fails; the headers of a plain field are
  // released again.
  const LimitCase cases[] = {
      {"field exactly at the budget", withBudget(1000), field("n", std::string(799, 'v')) + kEnd,
       true},
      {"field one byte over the budget", withBudget(1000), field("n", std::string(800, 'v')) + kEnd,
       false},
      {"fields add up past the budget", withBudget(1000),
       field("a", std::string(399, 'v')) + field("b", std::string(400, 'v')) + kEnd, false},
      {"decoded length is what a field costs", withBudget(1000),
       part({"Content-Disposition: form-data; name=n",
             "Content-Transfer-Encoding: quoted-printable"},
            std::string(799, 'v') + repeat("=\r\n", 100)) +
           kEnd,
       true},
      {"file exactly at the budget", withBudget(1388), kCostedFile + kEnd, true},
      {"file one byte over the budget", withBudget(1387), kCostedFile + kEnd, false},
      {"header block larger than the budget", withBudget(300),
       part({"Content-Disposition: attachment", "X-Long: " + std::string(300, 'x')}, "") + kEnd,
       false},
      {"header fields at the limit", withHeaderFields(3),
       part({"Content-Disposition: form-data; name=a", "X-1: 1", "X-2: 2"}, "") + kEnd, true},
      {"header fields over the limit", withHeaderFields(3),
       part({"Content-Disposition: form-data; name=a", "X-1: 1", "X-2: 2", "X-3: 3"}, "") + kEnd,
       false},
      {"file headers count against later parts", withHeaderFields(3),
       part({"Content-Disposition: form-data; name=a; filename=b", "X-1: 1"}, "") +
           part({"Content-Disposition: form-data; name=c", "X-2: 2"}, "") + kEnd,
       false},
      {"field headers do not count against later parts", withHeaderFields(3),
       part({"Content-Disposition: form-data; name=a", "X-1: 1"}, "") +
           part({"Content-Disposition: form-data; name=c", "X-2: 2"}, "") + kEnd,
       true},
  };
  for (const LimitCase& c : cases) {
    // A limit must give the same verdict however the body is cut, so no row may pass in one size
    // and fail in another.
    for (std::size_t piece : kPieces) {
      EXPECT_EQ(readInPieces(c.body, piece, c.limits).has_value(), c.ok)
          << c.what << " piece " << piece;
    }
  }
}

std::string fileContents(const std::string& path) {
  // Binary mode, so the bytes are compared as they were stored.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string filePart(std::string_view name, std::string_view content) {
  return part(
      {"Content-Disposition: form-data; name=\"f\"; filename=\"" + std::string(name) + "\""},
      content);
}

// With the body's length known, a file kept in memory takes its room once, never more than the
// rest of the body or the memory limit; the content is the same with or without it (growing
// without it may overshoot the limit's room, as a text does).
TEST(ReadMultipart, AFileInMemoryTakesItsRoomAtOnce) {
  std::string content(300000, '\0');
  // The pattern repeats every 23 bytes, which does not divide the piece size: 65536 leaves a
  // remainder of 9, so a lost or repeated piece shifts the letters and shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  const std::string body =
      filePart("small", "tiny") + filePart("big", content) + field("after", "x") + kEnd;
  // Both limits are above the 300000 bytes of the big file, so nothing goes to disk; the second is
  // close enough to make overlarge room show.
  for (std::int64_t memory : {std::int64_t{1} << 20, std::int64_t{400000}}) {
    // The value -1 stands for a body whose length is not known beforehand.
    for (std::int64_t length : {std::int64_t{-1}, static_cast<std::int64_t>(body.size())}) {
      MultipartLimits limits;
      limits.maxFileMemory = memory;
      limits.bodyLength = length;
      std::optional<MultipartForm> got = readInPieces(body, 65536, limits);
      ASSERT_TRUE(got) << memory << " " << length;
      ASSERT_EQ(got->files.size(), 2u);
      EXPECT_EQ(got->files[0].content, "tiny");
      EXPECT_EQ(got->files[1].content, content);
      EXPECT_EQ(got->fields, (Fields{{"after", "x"}}));
      // Only a known length bounds the room, so capacities are not checked without one.
      if (length > 0) {
        for (const FormFile& f : got->files) {
          EXPECT_LE(f.content.capacity(), static_cast<std::size_t>(memory)) << f.fileName;
          EXPECT_LE(f.content.capacity(), body.size()) << f.fileName;
        }
        // Room for the rest of the body: the small file cannot know that it is small.
        EXPECT_GE(got->files[0].content.capacity(), content.size());
      }
    }
  }
}

TEST(ReadMultipart, LargeFilesShareOneTemporaryFile) {
  for (std::size_t piece : kPieces) {
    // Declared outside the inner block so that the directory is still there to be inspected after
    // the form is gone.
    TempDir dir;
    MultipartLimits limits;
    // Room for ten bytes over all files together: "small" takes 6, "big" needs 8 of the remaining
    // 4 and goes to disk, "fits" takes those 4, and "bigger" goes to disk as well. A file that was
    // moved out gives its share back, or "fits" would have no room.
    limits.maxFileMemory = 10;
    limits.tempDir = dir.path;
    std::string body = filePart("small", "123456") + filePart("big", "abcdefgh") +
                       filePart("fits", "1234") + filePart("bigger", std::string(20, 'z')) + kEnd;
    {
      std::optional<MultipartForm> got = readInPieces(body, piece, limits);
      ASSERT_TRUE(got) << piece;
      ASSERT_EQ(got->files.size(), 4u);
      ASSERT_NE(got->tempFile, nullptr);
      std::vector<std::string> names = dir.names();
      // Two files went to disk, yet there is one entry: they lie one after the other in it.
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0].rfind("multipart-", 0), 0u) << names[0];
      EXPECT_EQ(got->tempFile->path(), (fs::path(dir.path) / names[0]).string());

      const auto& f = got->files;
      EXPECT_FALSE(f[0].inTempFile);
      EXPECT_EQ(f[0].content, "123456");
      EXPECT_TRUE(f[1].inTempFile);
      EXPECT_EQ(f[1].offset, 0);
      EXPECT_EQ(f[1].size, 8);
      EXPECT_FALSE(f[2].inTempFile) << "fits in the 4 bytes left";
      EXPECT_EQ(f[2].content, "1234");
      EXPECT_TRUE(f[3].inTempFile);
      // Starts right behind the 8 bytes of "big".
      EXPECT_EQ(f[3].offset, 8);
      EXPECT_EQ(f[3].size, 20);
      EXPECT_EQ(fileContents(got->tempFile->path()), "abcdefgh" + std::string(20, 'z'));
    }
    // Has to come before the directory object is destroyed, since that removes everything in it
    // and would hide a file left behind.
    EXPECT_TRUE(dir.names().empty()) << "removed with the result";
  }
}

// The piece that moves a file from memory to the temporary file is parsed on the hand-off; a
// body whose files stay in memory never goes there. Either way the files are the same.
TEST(ReadMultipart, MovingAFileToTheTemporaryFileIsHandedOff) {
  struct Case {
    // The memory limit below is 80000, so the first size stays under it and the other two exceed
    // it.
    std::size_t size;
    bool handedOff;
  } cases[] = {{60000, false}, {100000, true}, {300000, true}};
  for (const Case& c : cases) {
    TempDir dir;
    MultipartLimits limits;
    limits.maxFileMemory = 80000;
    limits.tempDir = dir.path;
    std::string content(c.size, '\0');
    // A period of 19 does not divide the 16384 bytes of a piece, so pieces stored in the wrong
    // order or twice would be noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 19);
    const std::string body = filePart("f", content) + field("after", "x") + kEnd;
    int handOffs = 0;
    // Small pieces make the move happen partway through: the header block takes 65 bytes, so after
    // five pieces 81920 - 65 = 81855 bytes of content have come in, past the limit of 80000.
    PieceReader reader(body, 16384);
    std::optional<MultipartForm> got =
        runSync(readMultipart(reader, "XyZ", limits, support::threadHandOff(handOffs)));
    ASSERT_TRUE(got) << c.size;
    // Only whether there was a hand-off is fixed, not how many, as that depends on how the body
    // falls into pieces.
    EXPECT_EQ(handOffs > 0, c.handedOff) << c.size;
    ASSERT_EQ(got->files.size(), 1u);
    const FormFile& f = got->files[0];
    EXPECT_EQ(f.inTempFile, c.handedOff) << c.size;
    EXPECT_EQ(f.inTempFile ? fileContents(got->tempFile->path()) : f.content, content) << c.size;
    // The field after the file shows that parsing goes on correctly once the file has been moved.
    EXPECT_EQ(got->fields, (Fields{{"after", "x"}}));
  }
}

TEST(ReadMultipart, TemporaryFileFailures) {
  TempDir dir;
  MultipartLimits limits;
  limits.maxFileMemory = 4;
  // This directory is never created, so the first file that outgrows memory finds no place to go,
  // and the read fails.
  limits.tempDir = dir.path + "/missing";
  EXPECT_FALSE(readInPieces(filePart("big", "123456") + kEnd, 7, limits)) << "cannot create";

  limits.tempDir = dir.path;
  // Six bytes exceed the limit of 4, so the file is already on disk when the body ends without its
  // close delimiter.
  EXPECT_FALSE(readInPieces(filePart("big", "123456") + field("a", "1"), 7, limits))
      << "truncated after a file went to disk";
  EXPECT_TRUE(dir.names().empty()) << "a failure removes the temporary file at once";
}

TEST(QuotedPrintableDecoder, Table) {
  // A "=" that starts no valid escape is plain text, and decoding resumes at the very next byte:
  // "=4=41" keeps "=4" and then turns "=41" into "A". A "=" at the end of the content counts as a
  // soft break and goes, but "=4" there stays.
  const std::pair<std::string, std::string> cases[] = {
      {"=41=c3=A9", "A\xc3\xa9"},
      {"a=\r\nb", "ab"},
      {"a= \t\nb", "ab"},
      {"a=\r\n", "a"},
      {"trailing=", "trailing"},
      {"==41", "=A"},
      {"=4=41", "=4A"},
      {"=zz", "=zz"},
      {"=\rX", "=\rX"},
      {"=4", "=4"},
      {"plain\r\ntext", "plain\r\ntext"},
  };
  for (const auto& [in, want] : cases) {
    // Single bytes force the decoder to remember a half-read escape between calls; the full length
    // gives it the input at once.
    for (std::size_t piece : {std::size_t{1}, in.size()}) {
      detail::QuotedPrintableDecoder qp;
      std::string out;
      for (std::size_t i = 0; i < in.size(); i += piece)
        qp.decode(std::string_view(in).substr(i, piece), out);
      // Settles what is still held back, such as the "=" at the end of "trailing=", so output is
      // complete only after this call.
      qp.finish(out);
      EXPECT_EQ(out, want) << in << " piece " << piece;
    }
  }
}

// Feeds `in` whole, byte by byte and in two pieces at every split point; gives the outputs
// that differ from the whole-input one, or the common output.
std::string decodeEverySplit(const std::string& in) {
  // The cuts must rise, as each piece runs from the previous cut to the next; the rest follows in
  // one last piece, and no cuts at all means the whole input at once.
  auto run = [&](const std::vector<std::size_t>& cuts) {
    // A fresh decoder for every run, because it carries state from one call to the next.
    detail::QuotedPrintableDecoder qp;
    std::string out;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      qp.decode(std::string_view(in).substr(at, cut - at), out);
      at = cut;
    }
    qp.decode(std::string_view(in).substr(at), out);
    qp.finish(out);
    return out;
  };
  const std::string whole = run({});
  std::vector<std::size_t> bytes;
  // Starts at 1 and stops before the length, so no piece is empty.
  for (std::size_t i = 1; i < in.size(); ++i) bytes.push_back(i);
  EXPECT_EQ(run(bytes), whole) << "byte by byte";
  for (std::size_t i = 1; i < in.size(); ++i) EXPECT_EQ(run({i}), whole) << "split at " << i;
  return whole;
}

TEST(QuotedPrintableDecoder, BlanksAtTheEndOfALineGo) {
  // Blanks can be judged only by what follows them, so they are held back until then, up to a
  // bound of 1024 bytes. The "=" of a possible soft break counts towards it: 1024 plain blanks go
  // and 1025 stay, while "=" goes with 1023 blanks and stays with 1024.
  const std::pair<std::string, std::string> cases[] = {
      {"ab  \r\ncd", "ab\r\ncd"},
      {"ab \t\ncd", "ab\ncd"},
      {"ab  ", "ab"},                     // the end of the content ends a line
      {"ab\t \r\n  \r\n", "ab\r\n\r\n"},  // a line of blanks only becomes empty
      {"ab=  \r\ncd", "abcd"},            // blanks after a soft break's "=" go with it
      {"ab  =\r\ncd", "ab  cd"},          // blanks followed by "=" are text
      {"ab  =", "ab  "},
      {"ab =20\r\n", "ab  \r\n"},  // an encoded blank is kept
      {"ab  x\r\n", "ab  x\r\n"},
      {"ab  \rcd", "ab  \rcd"},  // a lone CR ends no line
      {"ab \r", "ab \r"},
      {"a \r\r\nb", "a \r\r\nb"},
      {"a" + std::string(1024, ' ') + "\r\nb", "a\r\nb"},
      // A longer run than is held stays whole, as does a "=" with more blanks than are held.
      {"a" + std::string(1025, ' ') + "\r\nb", "a" + std::string(1025, ' ') + "\r\nb"},
      {"=" + std::string(1023, ' ') + "\r\nb", "b"},
      {"=" + std::string(1024, ' ') + "\r\nb", "=" + std::string(1024, ' ') + "\r\nb"},
  };
  for (const auto& [in, want] : cases) {
    // The long rows run to over a thousand blanks, so only their first 40 bytes are shown on
    // failure.
    SCOPED_TRACE(in.size() < 40 ? in : in.substr(0, 40) + "...");
    EXPECT_EQ(decodeEverySplit(in), want);
  }
}

TEST(QuotedPrintableDecoder, LongRunsOfBlanksAfterEquals) {
  // "=" and 1024 blanks, many times over: every "=" is text and so is every blank.
  std::string in;
  // Each unit is 1025 bytes long, about two million in all, so work that grew with the square of
  // the length would be felt here.
  for (int i = 0; i < 2048; ++i) in += "=" + std::string(1024, i % 2 ? ' ' : '\t');
  detail::QuotedPrintableDecoder qp;
  std::string out;
  // Four units make 4100 bytes, so each 4096-byte piece ends 4 bytes earlier within its unit than
  // the one before, and the cuts wander through the runs.
  for (std::size_t at = 0; at < in.size(); at += 4096)
    qp.decode(std::string_view(in).substr(at, 4096), out);
  qp.finish(out);
  EXPECT_EQ(out, in);
  // With fewer blanks than are held, the last "=" and its blanks are a soft break at the end.
  std::string shorter;
  for (int i = 0; i < 16; ++i) shorter += "=" + std::string(100, ' ');
  // The other fifteen "=" are each followed by blanks and another "=", which makes them text. Only
  // the last unit, 1 + 100 = 101 bytes, reaches the end of the content and is dropped.
  EXPECT_EQ(decodeEverySplit(shorter), shorter.substr(0, shorter.size() - 101));
}

TEST(MultipartParser, QuotedPrintableDropsTrailingBlanks) {
  // Shows the decoder at work inside the parser: the tab and blank after "cd" end at the line end
  // that belongs to the delimiter, so there the end of the content, not a line end within it, has
  // to remove them.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=q\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nab  \r\ncd \t\r\n--XyZ--\r\n";
  MultipartParser p("XyZ");
  // The close delimiter is in this one piece, so feed itself reports kDone and finish is not
  // needed before take.
  ASSERT_EQ(p.feed(body), MultipartParser::Status::kDone);
  MultipartForm form = p.take();
  ASSERT_EQ(form.fields.size(), 1u);
  // The line end between the two lines is content and stays, while the blanks before it go.
  EXPECT_EQ(form.fields[0].second, "ab\r\ncd");
}

}  // namespace
}  // namespace web
