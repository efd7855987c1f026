/*
 * Feeds sources to parseFile and compares the canonical text of a tree, the exact error with its
 * line, or the positions kept on commands and operands. Checks of accepted text go through parsed,
 * which folds success, error and a missing template into one string, so a single comparison covers
 * all three. The last tests cover limits: input nested too deeply is refused with an error, and
 * malformed input still yields a result.
 */
#include "tmpl/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses `src` as file "t.html" and gives the canonical text of template `name`.
std::string parsed(const std::string& src, const std::string& name = "t.html") {
  tmpl::ParsedFile f = tmpl::parseFile("t.html", src);
  if (!f.error.empty()) return "ERROR " + f.error;
  for (const auto& t : f.trees)
    if (t->name == name) return tmpl::format(*t);
  // Keeps a template that does not exist apart from an empty one, whose canonical text is an empty
  // string.
  return "MISSING";
}

TEST(TmplParse, AcceptsEveryConstruct) {
  struct Case {
    const char* what;
    std::string src;
    std::string canonical;
  };
  // Where source and canonical text differ, something moved: a define leaves nothing in the file's
  // own tree, and a block leaves a template call with its name and argument.
  const Case cases[] = {
      {"plain text", "hello", "hello"},
      {"dot and fields", "{{.}}{{.A.B}}", "{{.}}{{.A.B}}"},
      {"pipeline", "{{.X | print \"a\" | len}}", "{{.X | print \"a\" | len}}"},
      {"paren with chain", "{{(index . 0).Name}}", "{{(index . 0).Name}}"},
      {"variables", "{{$x := .A}}{{$x = 3}}{{$x.B}}{{$}}", "{{$x := .A}}{{$x = 3}}{{$x.B}}{{$}}"},
      {"if else if else", "{{if .A}}a{{else if .B}}b{{else}}c{{end}}",
       "{{if .A}}a{{else if .B}}b{{else}}c{{end}}"},
      {"with else with", "{{with .A}}a{{else with .B}}b{{end}}",
       "{{with .A}}a{{else with .B}}b{{end}}"},
      {"range forms",
       "{{range $i, $e := .L}}{{$i}}{{break}}{{else}}none{{end}}{{range 3}}{{continue}}{{end}}",
       "{{range $i, $e := .L}}{{$i}}{{break}}{{else}}none{{end}}{{range 3}}{{continue}}{{end}}"},
      {"break inside if inside range", "{{range .}}{{if .}}{{break}}{{end}}{{end}}",
       "{{range .}}{{if .}}{{break}}{{end}}{{end}}"},
      {"template call", "{{template \"x\"}}{{template \"y\" .A}}",
       "{{template \"x\"}}{{template \"y\" .A}}"},
      {"define leaves the top level", "a{{define \"x\"}}in{{end}}b", "ab"},
      {"block calls in place", "{{block \"b\" .}}in{{end}}", "{{template \"b\" .}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.src), c.canonical) << c.what;
}

TEST(TmplParse, DefinitionsBecomeTemplates) {
  EXPECT_EQ(parsed("{{define \"x\"}}in{{.}}{{end}}", "x"), "in{{.}}");
  EXPECT_EQ(parsed("{{block \"b\" .}}in{{end}}", "b"), "in");
  // An empty definition gives way to one with content, in either order.
  EXPECT_EQ(parsed("{{define \"x\"}} {{/* c */}} {{end}}{{define \"x\"}}full{{end}}", "x"), "full");
  // A lone newline counts as empty, so the second definition is neither a duplicate nor a
  // replacement.
  EXPECT_EQ(parsed("{{define \"x\"}}full{{end}}{{define \"x\"}}\n{{end}}", "x"), "full");
  // The file's own text is a template named after the file. Here it is two spaces, so the
  // definition of the same name takes its place.
  EXPECT_EQ(parsed("{{define \"t.html\"}}full{{end}}  ", "t.html"), "full");
  tmpl::ParsedFile f =
      tmpl::parseFile("f.html", "top{{define \"a\"}}{{end}}{{define \"b\"}}{{end}}");
  // One tree for the file itself, which comes first, then one for each definition in source order,
  // empty ones included.
  ASSERT_EQ(f.trees.size(), 3u);
  EXPECT_EQ(f.trees[0]->name, "f.html");
  EXPECT_EQ(f.trees[1]->name, "a");
  EXPECT_EQ(f.trees[2]->fileName, "f.html");
}

TEST(TmplParse, RefusesWithLineAndReason) {
  struct Case {
    std::string src;
    std::string error;
  };
  // A variable ends with the block that declares it, so $x after the if is undefined. The else
  // part of a range is not inside the loop, so continue is refused there. {{break 1}} reports the
  // missing range first, and its extra operand only when a range surrounds it. Unexpected EOF
  // gives the line where the input stops.
  const Case cases[] = {
      {"{{}}", "template: t.html:1: missing value for command"},
      {"{{if}}{{end}}", "template: t.html:1: missing value for if"},
      {"{{.X | }}", "template: t.html:1: missing value for command"},
      {"\n\n{{end}}", "template: t.html:3: unexpected {{end}}"},
      {"{{else}}", "template: t.html:1: unexpected {{else}}"},
      {"{{if .}}\nx", "template: t.html:2: unexpected EOF"},
      {"{{if .}}{{else}}{{else}}{{end}}", "template: t.html:1: unexpected {{else}}"},
      {"{{range .}}{{else if .}}{{end}}", "template: t.html:1: unexpected \"if\" in else"},
      {"{{foo}}", "template: t.html:1: function \"foo\" not defined"},
      {"{{$x}}", "template: t.html:1: undefined variable \"$x\""},
      {"{{$x = 1}}", "template: t.html:1: undefined variable \"$x\""},
      {"{{if $x := 1}}{{end}}{{$x}}", "template: t.html:1: undefined variable \"$x\""},
      {"{{define \"a\"}}{{$}}{{end}}{{with $y := 1}}{{template \"a\" $y}}{{end}}{{$y}}",
       "template: t.html:1: undefined variable \"$y\""},
      {"{{break}}", "template: t.html:1: {{break}} outside {{range}}"},
      {"{{range .}}{{else}}{{continue}}{{end}}",
       "template: t.html:1: {{continue}} outside {{range}}"},
      {"{{range .}}{{define \"x\"}}{{end}}{{end}}",
       "template: t.html:1: unexpected {{define}}: not at top level"},
      {"{{define x}}{{end}}", "template: t.html:1: expected quoted name after define; found \"x\""},
      {"{{template}}", "template: t.html:1: expected quoted name after template; found \"}}\""},
      {"{{(.X}}", "template: t.html:1: unclosed left paren"},
      {"{{.X)}}", "template: t.html:1: unexpected \")\" in command"},
      {"{{$a, $b := .}}", "template: t.html:1: too many declarations in command"},
      {"{{range $a, $b, $c := .}}{{end}}", "template: t.html:1: too many declarations in range"},
      {"{{print len}}",
       "template: t.html:1: function \"len\" used as an argument; call it in parentheses"},
      {"{{if else}}{{end}}", "template: t.html:1: unexpected \"else\" in operand"},
      {"{{\"a\".B}}", "template: t.html:1: unexpected \".B\" in operand"},
      {"{{define \"x\"}}a{{end}}\n{{define \"x\"}}b{{end}}",
       "template: t.html:2: multiple definition of template \"x\""},
      {"top\n{{define \"t.html\"}}b{{end}}",
       "template: t.html:2: multiple definition of template \"t.html\""},
      {"{{define \"x\"}}{{else}}{{end}}", "template: t.html:1: unexpected {{else}}"},
      {"{{break 1}}", "template: t.html:1: {{break}} outside {{range}}"},
      {"{{range .}}{{break 1}}{{end}}", "template: t.html:1: unexpected \"1\" in break"},
  };
  for (const Case& c : cases) {
    tmpl::ParsedFile f = tmpl::parseFile("t.html", c.src);
    EXPECT_EQ(f.error, c.error) << c.src;
    // Exactly one of the two must be filled: an error without trees, or trees without an error.
    EXPECT_TRUE(f.error.empty() == !f.trees.empty()) << c.src;
  }
}

TEST(TmplParse, PositionsAndTextsOfOperands) {
  tmpl::ParsedFile f = tmpl::parseFile("t.html", "ab\n cd{{ .A.B | printf \"%d\" }}");
  ASSERT_TRUE(f.error.empty()) << f.error;
  // The text before the action is nodes[0]. The cast is unchecked and relies on that order.
  const auto& action = static_cast<const tmpl::ActionNode&>(*f.trees[0]->root->nodes[1]);
  ASSERT_EQ(action.pipe.cmds.size(), 2u);
  const tmpl::Command& second = action.pipe.cmds[1];
  EXPECT_EQ(second.text, "printf \"%d\"");
  // Lines count from 1, columns from 0. On the second line a space, c, d, two braces and a space
  // fill columns 0 to 5, so .A.B starts at 6, the bar is at 11 and printf starts at 13.
  EXPECT_EQ(second.pos.line, 2);
  EXPECT_EQ(second.pos.col, 13);
  const tmpl::Arg& field = action.pipe.cmds[0].args[0];
  EXPECT_EQ(field.text, ".A.B");
  EXPECT_EQ(field.pos.col, 6);
}

TEST(TmplParse, NestingIsBounded) {
  std::string ifs, parens = "{{";
  for (int i = 0; i < 200; ++i) ifs += "{{if 1}}";
  for (int i = 0; i < 200; ++i) ifs += "{{end}}";
  // Six characters tell success from failure, since a refusal would start with ERROR. These 200
  // levels pass; one more if around them makes 201 and is refused.
  EXPECT_EQ(parsed(ifs).substr(0, 6), "{{if 1");
  EXPECT_EQ(parsed("{{if 1}}" + ifs + "{{end}}"), "ERROR template: t.html:1: nesting too deep");
  // The parentheses are not closed either, yet the depth error is the one reported, so the limit
  // is met first.
  for (int i = 0; i < 201; ++i) parens += "(";
  parens += "}}";
  EXPECT_EQ(parsed(parens), "ERROR template: t.html:1: nesting too deep");
}

TEST(TmplParse, NeverThrowsOnOddInput) {
  const char* inputs[] = {"{{",    "}}",      "{{{{", "{{-",      "{{- -}}",
                          "{{/*",  "{{ */}}", "{{$",  "{{(",      "{{)}}",
                          "{{|}}", "{{\"\\",  "{{`",  "{{define", "\xff{{\xff}}"};
  for (const char* in : inputs) {
    tmpl::ParsedFile f = tmpl::parseFile("t.html", in);
    // Which result comes is left open, as a lone }} may pass as text. Neither error nor trees is a
    // failure, and so is an exception, which gtest reports against the test.
    EXPECT_TRUE(!f.error.empty() || !f.trees.empty()) << in;
  }
}

}  // namespace
