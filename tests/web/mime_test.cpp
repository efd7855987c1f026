/*
 * Checks how the table from file extension to media type is put together and searched. The fixture
 * writes small host files into a fresh directory, and build passes their paths to buildMimeTable
 * as two lists, globs2 files and mime.types files. The built-in rows are there from the start. The
 * first globs2 file that opens is the only host file used; the mime.types files are read only when
 * no globs2 file opens. The remaining tests cover the normalizing of a type's text, the cutting of
 * an extension from a name, and the shared table.
 */
#include "web/mime.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace web {
namespace {

namespace fs = std::filesystem;

// A temporary directory of host MIME files, removed afterwards.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mime_test.XXXXXX";
    // A failed ASSERT in SetUp keeps the test body from running, so no test writes to a directory
    // that was not made.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `content` to a file named `name` and gives its path.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // file before a table is built from it.
    std::ofstream(path) << content;
    paths_.push_back(path);
    return path;
  }
  // Gives a path inside the directory without creating anything, for the files that cannot be
  // opened.
  std::string missing(const std::string& name) { return (dir_ / name).string(); }

  MimeTable build(const std::vector<std::string>& globs, const std::vector<std::string>& types) {
    // The views point into the caller's strings and are good only while this call runs. Their
    // order is the order in which the files are tried.
    std::vector<std::string_view> g(globs.begin(), globs.end());
    std::vector<std::string_view> t(types.begin(), types.end());
    return buildMimeTable(g, t);
  }

  fs::path dir_;
  std::vector<std::string> paths_;
};

std::string typeOf(const MimeTable& table, std::string_view ext) {
  std::optional<std::string_view> t = table.lookup(ext);
  // Turns a missing entry into a visible word, so the tables can hold plain strings and a failure
  // prints readably.
  return t ? std::string(*t) : "<none>";
}

TEST_F(HostFiles, BuiltinRowsWithoutHostFiles) {
  // Neither path exists, so the built-in rows are all there is.
  MimeTable table = build({missing("globs2")}, {missing("mime.types")});
  // A lookup ignores case but needs the leading dot: ".Js" is found, "css" is not.
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".png", "image/png"},
      {".PNG", "image/png"},
      {".Js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},
      {".avif", "image/avif"},
      {".svg", "image/svg+xml"},
      {".txt", "<none>"},
      {"", "<none>"},
      {"css", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(typeOf(table, c.ext), c.type) << c.ext;
}

TEST_F(HostFiles, Globs2FirstOpenableOnlyAndEarlierWins) {
  std::string first = write("globs2.a",
                            "# a comment line\n"
                            "50:text/x-css:*.css\n"  // built-in row keeps its type
                            "50:application/x-one:*.one\n"
                            "40:application/x-two:*.one\n"  // earlier line keeps its type
                            "#50:application/x-hash:*.hash\n"
                            ":application/x-noweight:*.nw\n"
                            "50:application/x-short\n"
                            "50:application/x-pat:x.pat\n"
                            "50:application/x-q:*.a?c\n"
                            "50:application/x-star:*.a*\n"
                            "50:application/x-br:*.[ab]\n"
                            "50:application/x-tiny:*.\n"
                            "50:notamediatype:*.bad\n"
                            "50:text/X-Foo:*.foo:cs\n"
                            "50:text/plain;charset=latin1:*.lat\n"
                            "50:text/x-c++src:*.C\n"
                            "50:text/x-csrc:*.c\n"
                            "50:application/x-mixed:*.MiX\n"
                            "50:image/x-ok:*.ok\r\n");
  std::string second = write("globs2.b", "50:application/x-second:*.second\n");
  std::string types = write("mime.types", "application/x-types types\n");
  // The path that does not exist is skipped, the next file opens and ends the search, so neither
  // the second globs2 file nor mime.types adds a row.
  MimeTable table = build({missing("nope"), first, second}, {types});
  // An exact spelling beats one that differs in case: ".C" and ".c" keep separate types although
  // "*.C" comes first. With only "*.MiX" in the file, ".mix" and ".MIX" both find that row.
  // Patterns with wildcards after the dot, lines without a weight and malformed types add nothing.
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".one", "application/x-one"},
      {".hash", "<none>"},
      {".nw", "<none>"},
      {".pat", "<none>"},
      {".a?c", "<none>"},
      {".a*", "<none>"},
      {".[ab]", "<none>"},
      {".", "<none>"},
      {".bad", "<none>"},
      {".foo", "text/x-foo; charset=utf-8"},
      {".lat", "text/plain;charset=latin1"},
      {".C", "text/x-c++src; charset=utf-8"},
      {".c", "text/x-csrc; charset=utf-8"},
      {".MiX", "application/x-mixed"},
      {".mix", "application/x-mixed"},
      {".MIX", "application/x-mixed"},
      {".ok", "image/x-ok"},
      {".second", "<none>"},  // only the first openable globs2 file is read
      {".types", "<none>"},   // and then no mime.types file
  };
  for (const Case& c : cases) EXPECT_EQ(typeOf(table, c.ext), c.type) << c.ext;
}

TEST_F(HostFiles, EmptyGlobs2StillStopsTheSearch) {
  // The file opens, and that alone decides; having no lines does not send the search on to
  // mime.types.
  std::string globs = write("globs2", "");
  std::string types = write("mime.types", "application/x-types types\n");
  MimeTable table = build({globs}, {types});
  EXPECT_EQ(typeOf(table, ".types"), "<none>");
  EXPECT_EQ(typeOf(table, ".css"), "text/css; charset=utf-8");
}

TEST_F(HostFiles, MimeTypesLaterWins) {
  std::string one = write("one.types",
                          "# comment\n"
                          "application/x-a\ta1  a2\n"
                          "image/x-png png\n"  // replaces a built-in row
                          "application/x-alone\n"
                          "#application/x-c c1\n"
                          "text/X-Note note # nt\n"
                          "bad/ bad1\n"
                          "application/x-up UP\n");
  std::string two = write("two.types", "application/x-b a2\n");
  // Unlike globs2 files, all of these are read in turn, and the missing one in the middle does not
  // stop the next.
  MimeTable table = build({missing("globs2")}, {one, missing("gone.types"), two});
  // ".a2" is given by both files and takes the type from the second. A "#" ends the line wherever
  // it stands, so "note # nt" yields ".note" but neither ".#" nor ".nt".
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
      {".a1", "application/x-a"},  {".a2", "application/x-b"},
      {".png", "image/x-png"},     {".PNG", "image/x-png"},
      {".c1", "<none>"},           {".note", "text/x-note; charset=utf-8"},
      {".nt", "<none>"},           {".#", "<none>"},
      {".bad1", "<none>"},         {".UP", "application/x-up"},
      {".up", "application/x-up"},
  };
  for (const Case& c : cases) EXPECT_EQ(typeOf(table, c.ext), c.type) << c.ext;
}

TEST(StoredMediaType, ParsesAndNormalizesText) {
  // Adding the charset rewrites the type in lower case, so "text/Plain" becomes "text/plain;
  // charset=utf-8", while "Image/PNG" gets no charset and stays as written. A charset parameter in
  // any case stops a second one from being added. Malformed text gives no type at all.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"image/png", "image/png"},
      {"Image/PNG", "Image/PNG"},
      {"text/plain", "text/plain; charset=utf-8"},
      {"text/Plain", "text/plain; charset=utf-8"},
      {"TEXT/Plain", "TEXT/Plain"},  // only "text/" as written gets the charset
      {"text/plain; charset=utf-16", "text/plain; charset=utf-16"},
      {"text/plain; Charset=\"x\"", "text/plain; Charset=\"x\""},
      {"text/plain; format=flowed", "text/plain; format=flowed; charset=utf-8"},
      {"application/x-a; q=\"a b\"", "application/x-a; q=\"a b\""},
      {"application/vnd.ms-fontobject", "application/vnd.ms-fontobject"},
      {"", std::nullopt},
      {"text", std::nullopt},
      {"text/", std::nullopt},
      {"/plain", std::nullopt},
      {"te xt/plain", std::nullopt},
      {"text/plain;", "text/plain; charset=utf-8"},
      {"text/plain; a", std::nullopt},
      {"text/plain; a=", std::nullopt},
      {"text/plain; a=\"open", std::nullopt},
      {"text/plain; a=1; A=2", std::nullopt},
      {"image/png x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(storedMediaType(c.in), c.out) << c.in;
}

TEST(ExtensionOf, FromTheLastDot) {
  // The dot stays in the result, which is the form that a table lookup expects.
  EXPECT_EQ(extensionOf("a.min.css"), ".css");
  EXPECT_EQ(extensionOf("README"), "");
  EXPECT_EQ(extensionOf(".hidden"), ".hidden");
  // A name ending in a dot gives just ".", not the empty string that a name without a dot gives.
  EXPECT_EQ(extensionOf("x."), ".");
}

TEST(MimeTableServer, BuiltOnceWithBuiltinRows) {
  const MimeTable& a = mimeTable();
  // Comparing addresses, not contents, shows that both calls hand out one and the same object.
  EXPECT_EQ(&a, &mimeTable());
  EXPECT_EQ(typeOf(a, ".css"), "text/css; charset=utf-8");
  EXPECT_EQ(typeOf(a, ".PNG"), "image/png");
}

}  // namespace
}  // namespace web
