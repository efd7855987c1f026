/*
 * Runs short sources through parseFile and judges the lexer by what comes out, as no token is
 * looked at directly. One table compares the canonical text that format gives for the file's own
 * tree, the other the full error text. A refused source must also leave no trees.
 */
#include "tmpl/lex.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tmpl/parse.hpp"

namespace {

// What the lexer makes of a file shows in the parsed tree (trim markers, comments and
// literals leave their trace there) and in the errors of parseFile, which adds the line.

TEST(TmplLex, TrimMarkersCommentsAndLiterals) {
  struct Case {
    const char* what;
    std::string src;
    std::string canonical;
  };
  // Values come back in one form: 0x1F as 31, and a raw string in double quotes with its backslash
  // doubled. {{-3}} keeps its minus because a trim marker needs white space beside it.
  const Case cases[] = {
      {"trim markers", "a  {{- .X -}}  \n b", "a{{.X}}b"},
      {"minus number is no trim", "{{-3}}", "{{-3}}"},
      {"comment", "a{{/* c\n d */}}b", "ab"},
      {"trimmed comment", "a \n{{- /* c */ -}}\n b", "ab"},
      {"literals", "{{print 0x1F -7 true false nil \"a\\n\\\"\" `r\\n`}}",
       "{{print 31 -7 true false nil \"a\\n\\\"\" \"r\\\\n\"}}"},
      {"string escapes", "{{\"\\x41\\u00e9\\101\\t\"}}",
       "{{\"A\xc3\xa9"
       "A\\t\"}}"},
      {"newline inside action", "{{print\n1}}", "{{print 1}}"},
      {"trim takes every kind of white space", "a \r\n\t {{- 1 -}} \r\n\t b", "a{{1}}b"},
      {"trim at both ends of the file", "  {{- 1 -}}  ", "{{1}}"},
      {"trim leaves other text", "a. {{- 1 -}} .b", "a.{{1}}.b"},
      {"trim needs its space", "a {{-1}} b", "a {{-1}} b"},
      {"comment only", "{{/**/}}", ""},
  };
  for (const Case& c : cases) {
    tmpl::ParsedFile f = tmpl::parseFile("t.html", c.src);
    // A refused source has no trees, so the test must stop here before trees[0] is read.
    ASSERT_TRUE(f.error.empty()) << c.what << ": " << f.error;
    EXPECT_EQ(tmpl::format(*f.trees[0]), c.canonical) << c.what;
  }
}

TEST(TmplLex, RefusesWithLineAndReason) {
  struct Case {
    std::string src;
    std::string error;
  };
  const Case cases[] = {
      {"{{.X", "template: t.html:1: unclosed action"},
      {"a\n{{.X\n", "template: t.html:2: unclosed action"},
      {"{{/* x", "template: t.html:1: unclosed comment"},
      {"{{/* x */ }}", "template: t.html:1: comment ends before closing delimiter"},
      {"{{\"abc}}", "template: t.html:1: unterminated quoted string"},
      {"{{`abc}}", "template: t.html:1: unterminated raw quoted string"},
      {"{{\"\\q\"}}", "template: t.html:1: invalid escape in \"\\q\""},
      {"{{0x}}", "template: t.html:1: bad number syntax: \"0x\""},
      {"{{1.5}}", "template: t.html:1: bad number syntax: \"1.5\""},
      {"{{9223372036854775808}}", "template: t.html:1: integer out of range: 9223372036854775808"},
      {"{{.X:}}", "template: t.html:1: expected :="},
      {"{{.X #}}", "template: t.html:1: unexpected character '#' in action"},
  };
  for (const Case& c : cases) {
    tmpl::ParsedFile f = tmpl::parseFile("t.html", c.src);
    EXPECT_EQ(f.error, c.error) << c.src;
    EXPECT_TRUE(f.trees.empty()) << c.src;
  }
}

}  // namespace
