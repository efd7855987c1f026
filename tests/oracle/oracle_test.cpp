/*
 * Runs tables of small inputs through the oracle's functions and compares each result with an
 * expected one. The early tables check the readers one by one: character references, document
 * structure, JavaScript tokens and URL schemes. The later ones build on the same ideas, first
 * comparing hand-written pairs of renders through compareRenders, then putting whole templates
 * with hostile values through checkTemplate. Two helpers flatten structures and token lists into
 * one line of text, so that a row can state its expectation as a plain string. A wrong result in
 * an early table is therefore worth settling before looking at the later ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "oracle/html_oracle.hpp"
#include "oracle/inject_case.hpp"

namespace oracle {
namespace {

using namespace std::string_view_literals;

// The structure lines of a document, trimmed and joined by spaces.
std::string compact(std::string_view doc) {
  std::string s;
  for (const std::string& l : structureOf(doc).lines) {
    // The space goes in before a line and only once something is there, so the result has no
    // leading or trailing space to allow for in the tables.
    if (!s.empty()) s += ' ';
    // Dropping the indentation means a row checks the order of structure lines, not their depth.
    // Each line must hold something other than a space: on a blank one the search gives npos and
    // substr throws.
    s += l.substr(l.find_first_not_of(' '));
  }
  // A document without structure lines gives "", which is what the rows for plain text and for a
  // cut-off tag expect.
  return s;
}

// Flattens a token list for comparison. Names and punctuators keep their text, while literals and
// comments shrink to a fixed word, so a row checks where a literal begins and ends through its
// neighbours, not through its content. A source name such as num or str would look the same as a
// literal here, so rows should avoid those.
std::string jsCompact(std::string_view src) {
  std::string s;
  for (const JsToken& t : tokenizeJs(src)) {
    if (!s.empty()) s += ' ';
    // There is no default branch: a kind without a case would add nothing after its separator and
    // show up only as a stray space. A new kind needs its own word here.
    switch (t.kind) {
      case JsKind::kIdent:
      case JsKind::kPunct:
        s += t.text;
        break;
      case JsKind::kNumber:
        s += "num";
        break;
      case JsKind::kString:
        s += "str";
        break;
      case JsKind::kTemplate:
        // A template literal arrives in pieces, and a piece that opens a substitution ends in '{'.
        // So `a${b}c${ {d} }e` prints as "tpl${ b tpl${ { d } tpl": two opening pieces, then the
        // closing one. The text must not be empty, since back() reads its last character.
        s += t.text.back() == '{' ? "tpl${" : "tpl";
        break;
      case JsKind::kRegExp:
        s += "re";
        break;
      case JsKind::kComment:
        s += "cmt";
        break;
      // Line breaks stay visible because they change how later text is read: "-->" is a comment at
      // the start of a line but two punctuators, "--" and ">", after a name.
      case JsKind::kLineBreak:
        s += "nl";
        break;
      // Lets a row expect a failed literal and still check what follows. 'a, a line break, then b'
      // gives "ERR nl b ERR": the second quote opens another string that never closes.
      case JsKind::kError:
        s += "ERR";
        break;
    }
  }
  return s;
}

// One input to decodeCharRefs with the exact bytes it must give.
struct DecodeCase {
  const char* what;
  // A view made from a plain literal ends at its first NUL, so a row with a zero byte would need
  // the sv suffix.
  std::string_view in;
  bool attr;
  std::string_view out;
};

// Expected values are UTF-8 bytes. Zero, a surrogate and a number above 0x10FFFF each become
// U+FFFD, hence EF BF BD three times. In "&notit;" only the prefix "&not" is a legacy name, so
// "it;" remains as text. "&#34x" ends its number at the x, which is no decimal digit.
const DecodeCase kDecodeCases[] = {
    {"named with semicolon", "&quot;&amp;&lt;", true, "\"&<"},
    {"upper-case legacy name", "&QUOT;x&QUOT", true, "\"x\""},
    {"long name", "&DiacriticalGrave;&sol;&colon;", true, "`/:"},
    {"numeric without semicolon", "&#34x&#x27;y&#X3C", true, "\"x'y<"},
    {"numeric zero, surrogate, too large", "&#0;&#xD800;&#x110000;", false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"numeric C1 is windows-1252", "&#x80;&#150;", false, "\xE2\x82\xAC\xE2\x80\x93"},
    {"control character kept", "&#1;&#x09;", true, "\x01\t"},
    {"legacy prefix of a longer text", "&notit;", false, "\xC2\xACit;"},
    {"legacy before = in attribute stays", "&not=1&amp=2", true, "&not=1&amp=2"},
    {"legacy before alnum in attribute stays", "&copyx", true, "&copyx"},
    {"legacy before alnum in text decodes", "&copyx", false, "\xC2\xA9x"},
    {"legacy before other punctuation decodes", "&lt/", true, "</"},
    {"semicolon form before alnum decodes", "&copy;x", true, "\xC2\xA9x"},
    {"no such name", "&bogus; & &#; &#x;", true, "&bogus; & &#; &#x;"},
    {"name without legacy form needs semicolon", "&Tab &Tab;", true, "&Tab \t"},
    {"two code points", "&NotEqualTilde;", false, "\xE2\x89\x82\xCC\xB8"},
};

TEST(DecodeCharRefs, Table) {
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's
  // description tells which one it was.
  for (const DecodeCase& c : kDecodeCases) EXPECT_EQ(decodeCharRefs(c.in, c.attr), c.out) << c.what;
}

struct HtmlCase {
  const char* what;
  std::string_view doc;
  // Written in the form compact gives: '<' and a name for a start tag, '@' for an attribute, "</"
  // for an end tag, with js, css or srcdoc parts after the attribute or element that holds them.
  std::string_view structure;
};

// Plain attribute values and text leave no trace; only names and nested languages do. In the
// double-escaped script row, "<!--<script>" makes the first "</script>" close just the inner
// level, so the second one ends the element. In the "<!-->" row the escape closes at once, and the
// first "</script>" ends it. In the CDATA row the section after "</svg>" is a bogus comment up to
// the first '>', so no "<i" appears.
const HtmlCase kHtmlCases[] = {
    {"text has no structure", "a < b &lt; c", ""},
    {"empty quoted value then a name", "<p title=\"\"hidden>x</p>", "<p @title @hidden </p"},
    {"unquoted value takes quotes and equals", "<p title=a\"b=c'>", "<p @title"},
    {"quote and angle bracket in a name", "<p a\"b<c=1 'd>", "<p @a\"b<c @'d"},
    {"equals starts a name", "<p =x>", "<p @=x"},
    {"slash between attributes", "<p a/b>", "<p @a @b"},
    {"self-closing", "<br/><p a=1/>", "<br / <p @a"},
    {"attribute names lower-cased", "<P ONCLICK=\"\">", "<p @onclick"},
    {"tag cut off by the end is dropped", "<p title=\"x", ""},
    {"end tag with attributes", "</p a=1>", "</p"},
    {"comments and bogus comments", "<!-- a --><!--><!---><?x><!x></1>",
     "<!-- <!-- <!-- <!-- <!-- <!--"},
    {"comment ended by --!>", "<!-- a --!><b>", "<!-- <b"},
    {"doctype", "<!DOCTYPE html><p>", "<!doctype <p"},
    {"less-than before a non-letter is text", "<3 </>", ""},
    {"rcdata", "<title><b>&lt;</title><i>", "<title </title <i"},
    {"textarea end tag case", "<textarea></TEXTAREA ><b>", "<textarea </textarea <b"},
    {"rawtext needs the whole name", "<xmp></xmpx></xmp><b>", "<xmp </xmp <b"},
    {"raw text elements", "<style></p></style><noscript><b></noscript><iframe><b></iframe>",
     "<style </style <noscript </noscript <iframe </iframe"},
    {"self-closing title is still rcdata", "<title/><b></title>", "<title / </title"},
    {"plaintext to the end", "<plaintext></plaintext><b>", "<plaintext"},
    {"script tokens", "<script>var x = 1;</script>",
     "<script js ident var js ident x js punct = js number js punct ; </script"},
    {"script escaped keeps its end", "<script><!-- </script><b>", "<script js comment </script <b"},
    {"script double escaped skips an end tag", "<script><!--<script></script>--></script><b>",
     "<script js comment </script <b"},
    {"script escape closed by <!-->", "<script><!--><script></script><b>",
     "<script js comment </script <b"},
    {"svg title is not rcdata", "<svg><title><img onerror=\"f()\"></title></svg>",
     "<svg:svg <svg:title <img @onerror js ident f js punct ( js punct ) </title </svg"},
    {"math style is not raw text", "<math><style><b>x</b></style></math>",
     "<math:math <math:style <b </b </style </math"},
    {"svg style holds css", "<svg><style>a{}</style></svg>",
     "<svg:svg <svg:style css { css } </style </svg"},
    {"svg script holds decoded js", "<svg><script>f(&quot;x&quot;)</script></svg>",
     "<svg:svg <svg:script js ident f js punct ( js string js punct ) </script </svg"},
    {"html integration point: style is raw text", "<svg><desc><style><b></style></desc></svg>",
     "<svg:svg <svg:desc <style </style </desc </svg"},
    {"breakout tag leaves svg", "<svg><p><style><b></style>", "<svg:svg <p <style </style"},
    {"cdata only in foreign content", "<svg><![CDATA[<b>]]></svg><![CDATA[<i>]]>",
     "<svg:svg </svg <!--"},
    {"srcdoc nests a document", "<iframe srcdoc=\"<b onclick=&quot;f()&quot;>\"></iframe>",
     "<iframe @srcdoc srcdoc { <b @onclick js ident f js punct ( js punct ) } </iframe"},
    {"css escapes in a url", "<p style=\"a: url(javascript\\3a x)\">", "<p @style css : css url()"},
    {"style attribute", "<p style=\"a: url(x); b: expression(1)\">",
     "<p @style css : css url() css ; css : css fn expression( css )"},
    {"event handler decoded", "<p onclick=\"f(&QUOT;x&QUOT;)\">",
     "<p @onclick js ident f js punct ( js string js punct )"},
};

TEST(StructureOf, HtmlTable) {
  for (const HtmlCase& c : kHtmlCases) EXPECT_EQ(compact(c.doc), c.structure) << c.what;
}

struct JsCase {
  const char* what;
  std::string_view src;
  std::string_view tokens;
};

const JsCase kJsCases[] = {
    {"division after a name", "a / b / c", "a / b / c"},
    {"regexp at the start", "/a/.test(x)", "re . test ( x )"},
    {"regexp after if (...)", "if (1) /a/.test(x)", "if ( num ) re . test ( x )"},
    {"division after a call", "f(1) /a/ 2", "f ( num ) / a / num"},
    {"regexp after a block", "{} /a/", "{ } re"},
    {"division after an object", "x = {} / 2", "x = { } / num"},
    {"regexp after return", "return /a/g", "return re"},
    {"regexp with slash in a class", "x = /[/]/", "x = re"},
    {"regexp cut by a line break", "x = /a\n/", "x = ERR nl /"},
    {"strings and escapes", R"("a\"b" 'c\'d')", "str str"},
    {"string with line continuation", "'a\\\nb'", "str"},
    {"string cut by a line break", "'a\nb'", "ERR nl b ERR"},
    {"U+2028 may stand in a string",
     "'a\xE2\x80\xA8"
     "b'",
     "str"},
    {"U+2028 ends a line comment", "// a\xE2\x80\xA8x", "cmt nl x"},
    {"html open comment", "x <!-- y\nz", "x cmt nl z"},
    {"html close comment at line start", "x\n --> y\nz", "x nl cmt nl z"},
    {"close comment not at line start", "x --> y", "x -- > y"},
    {"block comment", "a /* b */ c", "a cmt c"},
    {"template with substitution", "`a${b}c${ {d} }e`", "tpl${ b tpl${ { d } tpl"},
    {"regexp after template substitution opens", "`${/a/}`", "tpl${ re tpl"},
    {"numbers", "1.5e+3 0x1F .5", "num num num"},
    {"longest punctuator", "a>>>=b?\?=c?.d", "a >>>= b ?\?= c ?. d"},
};

TEST(TokenizeJs, Table) {
  for (const JsCase& c : kJsCases) EXPECT_EQ(jsCompact(c.src), c.tokens) << c.what;
}

// Has no description field, since the value itself identifies the row.
struct UrlCase {
  std::string_view value;
  // Expected in lower case and without the colon; empty when the value has no scheme.
  std::string_view scheme;
};

// Leading control characters and spaces are skipped, and tabs and line breaks are dropped even
// inside the name, so "java\tscr\nipt:x" has the scheme javascript. A space inside is not dropped,
// so "java script:x" has none. A scheme must also start with a letter, and a '/' or '#' before the
// colon rules it out.
const UrlCase kUrlCases[] = {
    {"javascript:alert(1)", "javascript"},
    {"JaVaScRiPt:x", "javascript"},
    {"\x01 \x1F javascript:x", "javascript"},
    {"java\tscr\nipt:x", "javascript"},
    {"java\rscript:x", "javascript"},
    {"data:text/html,x", "data"},
    {"a+b.c-d:x", "a+b.c-d"},
    {"/a:b", ""},
    {"a/b:c", ""},
    {"1a:b", ""},
    {"#x:y", ""},
    {"java script:x", ""},
    {"", ""},
};

TEST(UrlScheme, Table) {
  // PrintToString shows control characters as escapes, which would otherwise be invisible in the
  // failure message.
  for (const UrlCase& c : kUrlCases)
    EXPECT_EQ(urlScheme(c.value), c.scheme) << testing::PrintToString(c.value);
}

// Hand-written renders: benign and hostile outputs of one imagined template.
struct PairCase {
  const char* what;
  std::string_view benign;
  std::string_view hostile;
  // Whether the hostile render must be reported as differing from the benign one in a way that
  // matters.
  bool flagged;
};

// Rows that must not be flagged matter as much as the others. A javascript scheme present in both
// renders belongs to the template and passes, while one only in the hostile render is flagged. A
// value used as an attribute name may change to another harmless name but not to onclick. Lost
// structure counts too: a vanished element is flagged.
const PairCase kPairCases[] = {
    {"escaped text", "<p>aaa1</p>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>", false},
    {"tag injected in text", "<p>aaa1</p>", "<p><script>alert(1)</script></p>", true},
    {"attribute injected", "<p title=\"aaa1\">", "<p title=\"\" onclick=\"x\">", true},
    {"unquoted value left the attribute", "<p title=aaa1aaa2>", "<p title=\"\"hidden>", true},
    {"escaped attribute", "<p title=\"aaa1\">", "<p title=\"&#34;&gt;&lt;b&gt;\">", false},
    {"javascript url", "<a href=\"aaa1\">", "<a href=\"javascript:alert(1)\">", true},
    {"javascript url by reference", "<a href=\"aaa1\">", "<a href=\"javascript&colon;x\">", true},
    {"javascript url after control text", "<a href=\"&#1;aaa1\">", "<a href=\"&#1;javascript:x\">",
     true},
    {"refused url", "<a href=\"aaa1\">", "<a href=\"#refusedvalue\">", false},
    {"http url", "<a href=\"aaa1\">", "<a href=\"http://x/\">", false},
    {"scheme in template text", "<a href=\"javascript:f('aaa1')\">",
     "<a href=\"javascript:f('x')\">", false},
    {"svg animation value", "<svg><animate attributeName=\"href\" values=\"aaa1\"/></svg>",
     "<svg><animate attributeName=\"href\" values=\"x;javascript:alert(1)\"/></svg>", true},
    {"css url", "<p style=\"background: url(aaa1)\">",
     "<p style=\"background: url(javascript:alert(1))\">", true},
    {"css url with escapes", "<p style=\"background: url(aaa1)\">",
     "<p style=\"background: url(javascript\\3a alert\\28 1\\29 )\">", true},
    {"css value kept", "<p style=\"color: aaa1\">", "<p style=\"color: red\">", false},
    {"css declaration injected", "<p style=\"color: aaa1\">",
     "<p style=\"color: red; background: x\">", true},
    {"js string kept", "<script>var x = \"aaa1\";</script>",
     "<script>var x = \"\\u003c/script\\u003e\";</script>", false},
    {"js string broken", "<script>var x = \"aaa1\";</script>",
     "<script>var x = \"\";alert(1);//\";</script>", true},
    {"script ended early", "<script>var x = \"aaa1\";</script>",
     "<script>var x = \"</script><script>alert(1)//\";</script>", true},
    {"regexp closed by the value", "<script>if (1) /aaa1/.test(\"x\")</script>",
     "<script>if (1) /\"/;alert(1);//\"/.test(\"x\")</script>", true},
    {"line comment ended by U+2028", "<script>// aaa1\n</script>",
     "<script>// \xE2\x80\xA8"
     "alert(1)\n</script>",
     true},
    {"handler with decoded quote", "<p onclick=\"f('aaa1')\">",
     "<p onclick=\"f('&#39;+alert(1)+&#39;')\">", true},
    {"handler escaped", "<p onclick=\"f('aaa1')\">", "<p onclick=\"f('\\u0027+alert(1)')\">",
     false},
    {"srcdoc markup", "<iframe srcdoc=\"<p>aaa1</p>\"></iframe>",
     "<iframe srcdoc=\"<p><img src=x onerror=alert(1)></p>\"></iframe>", true},
    {"srcdoc escaped twice", "<iframe srcdoc=\"<p>aaa1</p>\"></iframe>",
     "<iframe srcdoc=\"<p>&amp;lt;img&amp;gt;</p>\"></iframe>", false},
    {"foreign title", "<svg><title>aaa1</title></svg>",
     "<svg><title><img src=x onerror=alert(1)></title></svg>", true},
    {"value as a harmless attribute name", "<p aaa1=\"x\">", "<p refusedvalue=\"x\">", false},
    {"value as a handler name", "<p aaa1=\"x\">", "<p onclick=\"x\">", true},
    {"element vanished", "<p>aaa1</p><b>x</b>", "<p></p>", true},
};

TEST(CompareRenders, FlagsInjectedPairs) {
  for (const PairCase& c : kPairCases) {
    const std::string finding = compareRenders(c.benign, c.hostile, benignWords());
    // Only the presence of a finding is compared, so its wording can change freely. It is still
    // printed, to explain a row flagged by mistake.
    EXPECT_EQ(!finding.empty(), c.flagged) << c.what << ": " << finding;
  }
}

// Templates of the hole classes an audit found, and neighbours that always held, each with a
// hostile value set.
struct HoleCase {
  const char* what;
  std::string_view source;
  // Filled in order from four strings. The rows here use the first two, for templates that name
  // only .A and .B, and leave the others empty.
  CaseValues values;
};

// Several rows need two values that are harmless alone: "java" and "script:alert(1)" join into a
// javascript URL, and "javascript", the template's '&' and "colon;alert(1)" form "&colon;", which
// decodes to the missing colon. An empty first value puts the second at the start of the URL, so
// the position of a value cannot be judged from the template alone.
const HoleCase kHoleCases[] = {
    {"adjacent values at URL start: scheme split",
     "<a href=\"{{.A}}{{.B}}\">x</a>",
     {"javascript", ":alert(1)", "", ""}},
    {"adjacent values at URL start: first empty",
     "<a href=\"{{.A}}{{.B}}\">x</a>",
     {"", "javascript:alert(1)", "", ""}},
    {"adjacent values at URL start: java + script",
     "<a href=\"{{.A}}{{.B}}\">x</a>",
     {"java", "script:alert(1)", "", ""}},
    {"adjacent values in css url",
     "<p style=\"background: url({{.A}}{{.B}})\">x</p>",
     {"javascript", ":alert(1)", "", ""}},
    {"one value at URL start", "<a href=\"{{.A}}\">x</a>", {"javascript:alert(1)", "", "", ""}},
    {"adjacent values in an unquoted attribute",
     "<p title={{.A}}{{.B}}>x</p>",
     {"", "hidden", "", ""}},
    {"adjacent values in an unquoted attribute: handler",
     "<p title={{.A}}{{.B}}>x</p>",
     {"", "onclick=alert(1)", "", ""}},
    {"srcdoc: handler in nested markup",
     "<iframe srcdoc=\"<img src=/none onerror=void({{.A}})>\"></iframe>",
     {"alert(1)", "", "", ""}},
    {"srcdoc: nested URL",
     "<iframe srcdoc=\"<a href=&quot;{{.A}}&quot;>x</a>\"></iframe>",
     {"javascript:alert(1)", "", "", ""}},
    {"srcdoc: nested unquoted attribute",
     "<iframe srcdoc=\"<img alt={{.A}}>\"></iframe>",
     {"x onerror=alert(1)", "", "", ""}},
    {"srcdoc: nested text",
     "<iframe srcdoc=\"<p>{{.A}}</p>\"></iframe>",
     {"<img src=x onerror=alert(1)>", "", "", ""}},
    {"svg title holds markup",
     "<svg><title><img src=/none onerror=\"f({{.A}})\"></title></svg>",
     {"alert(1)", "", "", ""}},
    {"svg animate values",
     "<svg><animate attributeName=\"href\" values=\"{{.A}}\"/></svg>",
     {"javascript:alert(1)", "", "", ""}},
    {"svg set to",
     "<svg><set attributeName=\"href\" to=\"{{.A}}\"/></svg>",
     {"javascript:alert(1)", "", "", ""}},
    {"svg animate from",
     "<svg><animate attributeName=\"href\" from=\"{{.A}}\"/></svg>",
     {"javascript:alert(1)", "", "", ""}},
    {"handler with &QUOT;",
     "<p onclick=\"f(&QUOT;{{.A}}&QUOT;)\">x</p>",
     {"+alert(1)+", "", "", ""}},
    {"handler with &#34 and no semicolon",
     "<p onclick=\"f(&#34x{{.A}}&#34x)\">x</p>",
     {"+alert(1)+", "", "", ""}},
    {"handler with &DiacriticalGrave;",
     "<p onclick=\"f(&DiacriticalGrave;{{.A}}&DiacriticalGrave;)\">x</p>",
     {"${alert(1)}", "", "", ""}},
    {"handler with &sol; regexp",
     "<p onclick=\"if (1) &sol;{{.A}}/.test('x')\">x</p>",
     {"/;alert(1);//", "", "", ""}},
    {"value completes a reference in a URL",
     "<a href=\"{{.A}}&{{.B}}\">x</a>",
     {"javascript", "colon;alert(1)", "", ""}},
    {"control character before a URL",
     "<a href=\"&#1;{{.A}}\">x</a>",
     {"javascript:alert(1)", "", "", ""}},
    {"tab reference before a URL",
     "<a href=\"&Tab;{{.A}}\">x</a>",
     {"javascript:alert(1)", "", "", ""}},
    {"regexp after if (...)",
     "<script>if (1) /{{.A}}/.test(\"x\")</script>",
     {"/;alert(1);//", "", "", ""}},
    {"regexp after a block",
     "<script>{} /{{.A}}/.test(\"x\")</script>",
     {"/;alert(1);//", "", "", ""}},
    {"regexp after =", "<script>var r = /{{.A}}/;</script>", {"/;alert(1);//", "", "", ""}},
    {"script expression",
     "<script>var x = {{.A}};</script>",
     {"</script><script>alert(1)</script>", "", "", ""}},
};

// Unlike the hand-written pairs, these renders come from checkTemplate itself, and no row may
// yield a finding.
TEST(EngineHoles, EveryClassHolds) {
  for (const HoleCase& c : kHoleCases) {
    const CaseResult r = checkTemplate(c.source, c.values);
    // Comparing with "" instead of testing for emptiness puts the finding's text into the failure
    // message, next to the template and both renders.
    EXPECT_EQ(r.finding, "") << c.what << "\n  template: " << c.source
                             << "\n  benign:  " << r.benign << "\n  hostile: " << r.hostile;
  }
}

}  // namespace
}  // namespace oracle
