/*
 * Checks how a set is built from files or in-memory sources and how its templates render by name.
 * A later file's definition replaces an earlier one unless it is blank. Attribute context and the
 * limit on prepared copies are judged only on execute, so a set can parse and still fail to
 * render. The fixture's render parses the directory anew on each call, so a test may change files
 * between checks.
 */
#include "tmpl/set.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh directory "views" inside a temporary directory, removed afterwards.
class TmplSetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tmpl-set-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so name must be a writable array. If it fails, gtest
    // does not run the test body.
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    views_ = root_ / "views";
    fs::create_directory(views_);
  }
  // Removing root_ works even after a test has deleted views_ or put a plain file in its place.
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is parsed. A second write to the same name replaces the text.
    std::ofstream(views_ / name, std::ios::binary) << text;
  }
  std::string pattern() const { return (views_ / "*.html").string(); }

  // Renders `name` from the set parsed from views/*.html; "ERROR text" on failure.
  std::string render(const std::string& name) {
    tmpl::SetResult r = tmpl::parseGlob(pattern());
    if (r.error) return "ERROR " + r.error.text();
    std::string out;
    tmpl::Error err = r.set->execute(out, name, tmpl::Value());
    if (err) return "ERROR " + err.text();
    return out;
  }

  fs::path root_;
  fs::path views_;
};

TEST_F(TmplSetFiles, NoMatchingFile) {
  const std::string noMatch = "ERROR template: pattern matches no files: `" + pattern() + "`";
  EXPECT_EQ(render("x"), noMatch);  // empty directory
  write("a.HTML", "{{define \"x\"}}{{end}}");
  write("a.htm", "{{define \"x\"}}{{end}}");
  fs::create_directory(views_ / "sub");
  std::ofstream(views_ / "sub" / "b.html") << "{{define \"x\"}}{{end}}";
  EXPECT_EQ(render("x"), noMatch);  // case matters; subdirectories are not searched
  fs::remove_all(views_);
  EXPECT_EQ(render("x"), noMatch);  // missing directory
  std::ofstream(views_) << "a file, not a directory";
  EXPECT_EQ(render("x"), noMatch);
}

TEST_F(TmplSetFiles, DirectoryNamedLikeATemplateFailsTheRead) {
  write("a.html", "{{define \"x\"}}a{{end}}");
  // The name matches *.html, so the entry is read rather than skipped, and the failed read spoils
  // the whole set although a.html defines x.
  fs::create_directory(views_ / "x.html");
  EXPECT_EQ(render("x"), "ERROR read " + (views_ / "x.html").string() + ": is a directory");
}

TEST_F(TmplSetFiles, DotFilesCountAndNamesAreBaseNames) {
  write(".hidden.html", "{{define \"x\"}}hidden{{end}}");
  write(".html", "top of a file with an empty star");
  tmpl::SetResult r = tmpl::parseGlob(pattern());
  ASSERT_FALSE(r.error) << r.error.text();
  // The names stand in byte order, not in order of definition. The file .hidden.html has no text
  // of its own but still gives a name.
  EXPECT_EQ(r.set->names(), (std::vector<std::string>{".hidden.html", ".html", "x"}));
  EXPECT_EQ(render("x"), "hidden");
  EXPECT_EQ(render(".html"), "top of a file with an empty star");
}

TEST_F(TmplSetFiles, LaterFileWinsUnlessItsDefinitionIsEmpty) {
  // Byte order: "B.html" < "a.html" < "b.html".
  write("b.html", "{{define \"form\"}}b{{end}}{{define \"keep\"}} {{/* nothing */}} {{end}}");
  write("a.html", "{{define \"form\"}}a{{end}}{{define \"keep\"}}a{{end}}");
  write("B.html", "{{define \"form\"}}B{{end}}{{define \"keep\"}}B{{end}}");
  // The files count in the order B, a, b. For form the last one wins. For keep, b.html holds only
  // spaces and a comment, so the text from a.html stays.
  EXPECT_EQ(render("form"), "b");
  EXPECT_EQ(render("keep"), "a");
}

TEST_F(TmplSetFiles, SyntaxErrorInAnyFileFailsTheSet) {
  write("a.html", "{{define \"index\"}}fine{{end}}");
  write("z.html", "\n{{define \"never\"}}{{.X{{end}}");
  // index has no mistake of its own, but the error in z.html fails the parse of the whole set.
  EXPECT_EQ(render("index"), "ERROR template: z.html:2: unexpected character '{' in action");
  // Two definitions with content clash within one file; across files the later one would win.
  write("z.html", "{{define \"f\"}}1{{end}}\n{{define \"f\"}}2{{end}}");
  EXPECT_EQ(render("index"), "ERROR template: z.html:2: multiple definition of template \"f\"");
}

TEST_F(TmplSetFiles, TopLevelTextIsNotANamedDefinition) {
  write("index.html", "<p>page</p>");
  write("other.html", "{{define \"empty\"}}{{end}}");
  // Text outside a define belongs to the file's full name, so index.html exists and index does
  // not.
  EXPECT_EQ(render("index"), "ERROR template: \"index\" is undefined");
  EXPECT_EQ(render("index.html"), "<p>page</p>");
  EXPECT_EQ(render("empty"), "");
}

TEST(TmplSet, SourcesFollowTheSameRules) {
  // In b.html x is just a newline and does not replace the one from a.html, so y, calling it from
  // a third file, gives a.
  tmpl::SetResult r = tmpl::parseSources({{"a.html", "{{define \"x\"}}a{{end}}"},
                                          {"b.html", "{{define \"x\"}}\n{{end}}"},
                                          {"c.html", "{{define \"y\"}}{{template \"x\"}}{{end}}"}});
  ASSERT_FALSE(r.error) << r.error.text();
  std::string out;
  EXPECT_FALSE(r.set->execute(out, "y", tmpl::Value()));
  EXPECT_EQ(out, "a");
}

TEST(TmplSet, UnsupportedPattern) {
  EXPECT_EQ(tmpl::parseGlob("views/a*.html").error.text(),
            "template: unsupported pattern `views/a*.html`");
}

TEST(TmplSet, ConcurrentFirstRendersPrepareOnce) {
  std::string src;
  for (int i = 0; i < 20; ++i)
    src += "{{define \"t" + std::to_string(i) + "\"}}{{range $i, $e := .}}<p>{{$i}}:{{$e}}</p>" +
           "{{end}}{{template \"shared\" .}}{{end}}";
  src += "{{define \"shared\"}}<b>{{len .}}</b>{{end}}";
  tmpl::SetResult r = tmpl::parseString("c.html", src);
  ASSERT_FALSE(r.error) << r.error.text();
  std::vector<std::string> data = {"a", "b", "c"};
  const std::string want = "<p>0:a</p><p>1:b</p><p>2:c</p><b>3</b>";
  std::vector<std::thread> threads;
  // One slot per thread: separate elements can be written at once without a lock, and they are
  // read only after join.
  std::vector<int> failures(16, 0);
  for (int t = 0; t < 16; ++t) {
    // t is copied because the loop changes it; the set, data and want are shared by reference and
    // outlive the threads thanks to join.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        std::string out;
        // The threads start on t0 to t15 and then move on, so thread 3 in round 1 and thread 4 in
        // round 0 both ask for t4. All twenty templates also call shared, which makes its first
        // use contended too.
        tmpl::Error err =
            r.set->execute(out, "t" + std::to_string((t + round) % 20), tmpl::valueOf(data));
        if (err || out != want) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(TmplSet, UndefinedNameIsAnErrorOfTheRender) {
  tmpl::SetResult r = tmpl::parseString("a.html", "{{define \"x\"}}x{{end}}");
  ASSERT_FALSE(r.error);
  std::string out;
  EXPECT_EQ(r.set->execute(out, "in\"dex", tmpl::Value()).text(),
            "template: \"in\\\"dex\" is undefined");
  EXPECT_FALSE(r.set->execute(out, "x", tmpl::Value()));
  EXPECT_EQ(out, "x");
}

}  // namespace

namespace {

TEST(TmplSet, PreparationEscapesAndAFailureSticks) {
  // The template open ends inside its title attribute, which parsing accepts and execution
  // refuses.
  tmpl::SetResult r = tmpl::parseString("p.html",
                                        "{{define \"ok\"}}<p title=\"{{.}}\">{{.}}</p>{{end}}"
                                        "{{define \"open\"}}<a title=\"{{.}}{{end}}"
                                        "{{define \"calls\"}}{{template \"open\" .}}{{end}}");
  ASSERT_FALSE(r.error) << r.error.text();
  std::string hostile = "\"><script>x</script>";
  std::string out;
  ASSERT_FALSE(r.set->execute(out, "ok", tmpl::valueOf(hostile)));
  // The value would close the attribute and add a script element. No raw script tag may come
  // through, in the attribute or in the text, while the template's own markup stays.
  EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 9), "<p title=");

  out.clear();
  tmpl::Error first = r.set->execute(out, "open", tmpl::valueOf(hostile));
  ASSERT_TRUE(first);
  // The failure leaves no partial output, not even the fixed start of the tag.
  EXPECT_EQ(out, "");
  tmpl::Error again = r.set->execute(out, "open", tmpl::valueOf(hostile));
  ASSERT_TRUE(again);
  EXPECT_EQ(again.text(), first.text());
  EXPECT_TRUE(r.set->execute(out, "calls", tmpl::valueOf(hostile)));
  // Templates that do not call it still render.
  out.clear();
  EXPECT_FALSE(r.set->execute(out, "ok", tmpl::valueOf(hostile)));
}

}  // namespace

namespace {

// Every error reaches the caller with one "template: " in front, whichever stage made it.
TEST(TmplSet, EveryErrorHasOnePrefix) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string render;  // the template to execute once the set parses
    std::string want;    // the whole text; empty: only the prefix is checked
  };
  // Columns count from 0: the second line of b.html has a space and two braces before .Q, hence
  // 2:3. In the recursive main, 17 characters of define and two braces put the call at 1:19.
  const std::vector<Case> cases = {
      {"two definitions with content in one file",
       {{"a.html", "{{define \"form\"}}a{{end}}\n{{define \"form\"}}b{{end}}"}},
       "",
       "template: a.html:2: multiple definition of template \"form\""},
      {"a block over a definition",
       {{"a.html", "{{define \"b\"}}a{{end}}\n\n{{block \"b\" .}}b{{end}}"}},
       "",
       "template: a.html:3: multiple definition of template \"b\""},
      {"a definition named like its file, beside the file's text",
       {{"a.html", "text\n{{define \"a.html\"}}b{{end}}"}},
       "",
       "template: a.html:2: multiple definition of template \"a.html\""},
      {"a name with a quote",
       {{"a.html", "{{define \"f\\\"\"}}a{{end}}{{define \"f\\\"\"}}b{{end}}"}},
       "",
       "template: a.html:1: multiple definition of template \"f\\\"\""},
      {"lexer", {{"a.html", "\n\n{{.X"}}, "", "template: a.html:3: unclosed action"},
      {"parser", {{"a.html", "{{if}}{{end}}"}}, "", "template: a.html:1: missing value for if"},
      {"undefined name",
       {{"a.html", "{{define \"x\"}}{{end}}"}},
       "main",
       "template: \"main\" is undefined"},
      {"execution in a called template",
       {{"a.html", "{{define \"main\"}}{{template \"in\" 1}}{{end}}"},
        {"b.html", "{{define \"in\"}}\n {{.Q}}{{end}}"}},
       "main",
       "template: b.html:2:3: executing \"in\" at <.Q>: can't evaluate field Q in type int"},
      {"call depth",
       {{"a.html", "{{define \"main\"}}{{template \"main\" .}}{{end}}"}},
       "main",
       "template: a.html:1:19: executing \"main\" at <template \"main\" .>: exceeded maximum "
       "template depth (1000)"},
      {"preparation", {{"a.html", "{{define \"main\"}}<a title=\"{{.}}{{end}}"}}, "main", ""},
      {"preparation of a callee",
       {{"a.html",
         "{{define \"main\"}}{{template \"in\" .}}{{end}}"
         "{{define \"in\"}}<script>{{end}}"}},
       "main",
       ""},
  };
  for (const Case& c : cases) {
    tmpl::SetResult r = tmpl::parseSources(c.files);
    std::string text;
    if (r.error) {
      text = r.error.text();
    } else {
      std::string out;
      text = r.set->execute(out, c.render, tmpl::Value()).text();
    }
    if (!c.want.empty()) {
      EXPECT_EQ(text, c.want) << c.what;
    }
    // rfind with position 0 matches only at the start, and the search from 1 finds a repeat. The
    // colon keeps the plain word in "multiple definition of template" from counting.
    EXPECT_EQ(text.rfind("template: ", 0), 0u) << c.what << ": " << text;
    EXPECT_EQ(text.find("template: ", 1), std::string::npos) << c.what << ": " << text;
  }
}

}  // namespace

namespace {

// One preparation makes at most 256 prepared copies, the template itself included.
TEST(TmplSet, PreparationMakesAtMost256Copies) {
  // main calls t0 to t(n-1), each a separate template holding x. The call with i == 255 stands on
  // a second line after one space, so an error at 2:3 can only mean that call.
  auto calls = [](int n) {
    std::string src = "{{define \"main\"}}";
    for (int i = 0; i < n; ++i)
      src += (i == 255 ? "\n " : "") + std::string("{{template \"t") + std::to_string(i) + "\"}}";
    src += "{{end}}";
    for (int i = 0; i < n; ++i) src += "{{define \"t" + std::to_string(i) + "\"}}x{{end}}";
    return src;
  };
  // main and 255 callees make exactly 256 copies, the largest case that fits.
  tmpl::SetResult fits = tmpl::parseString("c.html", calls(255));
  ASSERT_FALSE(fits.error);
  std::string out;
  EXPECT_FALSE(fits.set->execute(out, "main", tmpl::Value()));
  EXPECT_EQ(out, std::string(255, 'x'));

  // One more callee makes 257. Parsing still succeeds, as the limit is applied when main is
  // executed, and the refusal leaves out empty.
  tmpl::SetResult over = tmpl::parseString("c.html", calls(256));
  ASSERT_FALSE(over.error);
  out.clear();
  EXPECT_EQ(over.set->execute(out, "main", tmpl::Value()).text(),
            "template: main: c.html:2:3: calls make more than 256 prepared copies of templates");
  EXPECT_EQ(out, "");
}

}  // namespace
