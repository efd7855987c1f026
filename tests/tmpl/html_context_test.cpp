/*
 * Checks how the HTML analysis moves between contexts as it reads template text. Two tables pair a
 * text with the name of the context it should end in. The other followText tests look at the
 * returned step, which holds the new context and the text to keep, and several pass the context of
 * one step into the next to carry a text on across a cut. The last two tests cover the lookups
 * that classify attribute and element names.
 */
#include "tmpl/html_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "context_cases.hpp"

namespace tmpl {
namespace {

using test::ContextCase;

// A context name lists the inner place before the outer one: js-sq-string-dq is a single-quoted
// JavaScript string inside a double-quoted attribute. HTML ends a script at its end tag even
// within a JavaScript string, so that row returns to text. The end tag of the longer name scripts
// does not close it; there the script reads x, a less-than sign, and then a slash that opens a
// regular expression, hence js-regexp-script.
constexpr ContextCase kCases[] = {
    {"plain text", "Hello, world", "text"},
    {"closed element", "<p class=\"x\">hi</p>", "text"},
    {"inside a tag", "<p ", "tag"},
    {"tag name at the end", "<sp", "tag-name"},
    {"lone angle bracket at the end", "a <", "tag-name"},
    {"end tag opening at the end", "a </", "tag-name"},
    {"angle bracket before a digit is text", "1 <2 ", "text"},
    {"attribute name split at the end", "<p cla", "attr-name"},
    {"after attribute name", "<p class ", "after-attr-name"},
    {"before value", "<p class=", "before-value"},
    {"quoted attribute", "<p class=\"a", "attr-dq"},
    {"single-quoted attribute", "<p class='a", "attr-sq"},
    {"unquoted attribute", "<p class=a", "attr-unquoted"},
    {"unquoted attribute ended by space", "<p class=a ", "tag"},
    {"quoted value closed", "<p class=\"a\" ", "tag"},
    {"url attribute upper case", "<A HREF='", "url-start-sq"},
    {"url by name part", "<img data-url=", "before-value-url-attr"},
    {"namespaced url attribute", "<use xlink:href=\"", "url-start-dq"},
    {"event handler", "<button onclick=\"", "js-regexp-next-dq"},
    {"event handler string", "<button onclick=\"f('", "js-sq-string-dq"},
    {"style attribute", "<p style=\"color: ", "css-dq"},
    {"style attribute string", "<p style=\"font-family: '", "css-sq-string-dq"},
    {"script element", "<script>", "js-regexp-next-script"},
    {"string holding script end closes it", "<script>x = \"</script>", "text"},
    {"script closed", "<script>var x = 1;</script>", "text"},
    {"script end tag with upper case", "<script>x</SCRIPT >", "text"},
    {"longer name does not close script", "<script>x</scripts>", "js-regexp-script"},
    {"style element", "<style>p { color: ", "css-style"},
    {"style closed", "<style>p{}</style>", "text"},
    {"title", "<title>", "rcdata-title"},
    {"tags do not open in title", "<title><b>", "rcdata-title"},
    {"textarea closed", "<textarea></textarea>", "text"},
    {"html comment", "a <!-- b", "html-comment"},
    {"html comment closed", "a <!-- b --> c", "text"},
    {"doctype", "<!DOCTYPE html>", "text"},
    {"doctype open", "<!DOCTYPE ", "markup"},
    {"srcdoc attribute", "<iframe srcdoc=\"", "attr-html-dq"},
    {"attribute name followed by a quote", "<a onclick=\"x\"", "tag"},
    {"self-closing tag", "<br/>", "text"},
};

// Foreign content (svg, math) and the raw-text elements of HTML.
constexpr ContextCase kForeignCases[] = {
    {"raw text of xmp", "<xmp><b>", "rcdata-xmp"},
    {"xmp closed", "<xmp><b></XMP>", "text"},
    {"raw text of iframe", "<iframe src=\"/x\"><b>", "rcdata-iframe"},
    {"raw text of noembed, noframes, noscript",
     "<noembed></noembed><noframes></noframes><noscript><a>", "rcdata-noscript"},
    {"plaintext never ends", "<plaintext></plaintext><b>", "rcdata-plaintext"},
    {"svg", "<svg>", "text-foreign1"},
    {"self-closed svg", "<svg/>", "text"},
    {"svg closed", "<svg><g></g></svg>", "text"},
    {"title in svg is read as HTML", "<svg><title>", "text-foreign1-html"},
    {"void elements in svg title", "<svg><title><img src=x><br/>", "text-foreign1-html"},
    {"other elements in svg title", "<svg><title><b>", "error"},
    {"other end tags in svg title", "<svg><title></b>", "error"},
    {"svg title closed", "<svg><title>x</title>", "text-foreign1"},
    {"textarea in svg is markup", "<svg><textarea><a href=\"", "url-start-dq-foreign1"},
    {"title in math is markup", "<math><title><a href=\"", "url-start-dq-foreign1"},
    {"math text element", "<math><mi>", "text-foreign1-html"},
    {"breakout tag ends foreign content", "<svg><g><p><title>", "rcdata-title"},
    {"font with a size ends foreign content", "<svg><font size=2><title>", "rcdata-title"},
    {"font without one does not", "<svg><font><title>", "text-foreign1-html"},
    {"nested svg", "<svg><svg></svg>", "text-foreign1"},
    {"math in svg closed by svg", "<svg><math></svg><title>", "rcdata-title"},
    {"svg script", "<svg><script>", "text-foreign1-raw"},
    {"svg script closed", "<svg><script></script>", "text-foreign1"},
    {"svg style self-closed", "<svg><style/>", "text-foreign1"},
    {"svg link", "<svg><a href=\"", "url-start-dq-foreign1"},
    {"raw-text element in an integration point", "<svg><desc><textarea>", "error"},
    {"svg in an integration point", "<svg><foreignObject><svg>", "error"},
    {"end of svg in an integration point", "<svg><desc></svg>", "error"},
    {"HTML end tag in svg", "<svg></div>", "error"},
    {"end tag of p in svg", "<svg></p>", "error"},
    {"stray end of a in svg", "<svg><a></a></a>", "error"},
    {"annotation-xml", "<math><annotation-xml>", "error"},
    {"mglyph in a math text element", "<math><mi><mglyph>", "error"},
};

// Inside svg or math the same element names parse differently, so title is markup in math but HTML
// content in svg. Closing a nested svg leaves the outer one open, and the context stays foreign. A
// p start tag, or a font with a size, leaves foreign content, so a title after it is plain HTML
// again. Nestings the analysis does not follow are expected as error rather than as a guessed
// context.
TEST(FollowText, ForeignContentAndRawText) { test::expectContexts(kForeignCases); }

TEST(FollowText, ContextAfterText) { test::expectContexts(kCases); }

TEST(FollowText, SplittingTextChangesNothing) {
  // Where a run is cut does not matter as long as no template action stands at the cut
  // that would make the place undecidable; these texts end in decidable places.
  constexpr std::string_view kTexts[] = {
      "<p class=\"a\">x</p><a href=\"/x?y=1\">y</a>",
      "<script>var a = \"s\"; x = a / 2; y = /re[/]/g;</script><b>",
      "<style>p { color: red; background: url('/a.png') }</style>",
      "<button onclick=\"f('a')\" style=\"color: red\">b</button>",
  };
  for (std::string_view t : kTexts) {
    const ContextStep whole = followText(Context{}, t);
    // The cut runs from 1 to size minus 1, so neither half is empty.
    for (std::size_t cut = 1; cut < t.size(); ++cut) {
      const ContextStep first = followText(Context{}, t.substr(0, cut));
      // These cuts fall inside a tag name, an attribute name, markup or a JavaScript word, where
      // the second half cannot be read without the first, so equality is not expected.
      if (first.context.state == State::kTagName || first.context.state == State::kAttrName ||
          first.context.state == State::kMarkup || (first.context.jsFlags & kJsWordOpen))
        continue;
      const ContextStep second = followText(first.context, t.substr(cut));
      EXPECT_EQ(second.context, whole.context) << t << " cut at " << cut;
      // Comparing the joined text as well catches characters lost or doubled at the cut, which
      // equal contexts would not show.
      EXPECT_EQ(first.text + second.text, whole.text) << t << " cut at " << cut;
    }
  }
}

// Comments are dropped only where HTML reads them as comments; in a title, a style element or an
// attribute value the same characters are content and stay. The two short forms, with the closing
// bracket right after two or three dashes, are complete comments.
TEST(FollowText, HtmlCommentsAreRemoved) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  constexpr Case kRemoved[] = {
      {"a<!-- hidden -->b", "ab"},
      {"a<!-->b", "ab"},
      {"a<!--->b", "ab"},
      {"<!-- <script>x</script> -->", ""},
      {"<title><!-- kept --></title>", "<title><!-- kept --></title>"},
      {"<style>a <!-- b</style>", "<style>a <!-- b</style>"},
      {"<p title=\"<!-- kept -->\">", "<p title=\"<!-- kept -->\">"},
  };
  for (const auto& c : kRemoved) EXPECT_EQ(followText(Context{}, c.in).text, c.out) << c.in;

  // A comment that spans runs drops all of them until it closes.
  const ContextStep open = followText(Context{}, "x<!-- a");
  // This run has no comment mark of its own; it is dropped only because the context passed in says
  // a comment is open.
  const ContextStep middle = followText(open.context, " b ");
  const ContextStep close = followText(middle.context, "c -->y");
  EXPECT_EQ(open.text + middle.text + close.text, "xy");
  EXPECT_EQ(close.context.state, State::kText);
}

TEST(FollowText, SplitNamesAreErrors) {
  // A run that continues a tag or attribute name left open by the run before it: the
  // name cannot be known while the analysis walks, so the place is undecidable.
  const Context afterTagName = followText(Context{}, "<scr").context;
  EXPECT_EQ(followText(afterTagName, "ipt>").context.state, State::kError);
  const Context afterAttrName = followText(Context{}, "<a on").context;
  EXPECT_EQ(followText(afterAttrName, "click=x>").context.state, State::kError);

  // The context is set by hand to stand for an attribute name that a value may have begun. More
  // name characters could complete something harmful, as o followed by nclick would, so they give
  // an error. An equals sign ends the name, and the tag then closes normally.
  Context nameFromValue = followText(Context{}, "<a ").context;
  nameFromValue.state = State::kAttrNameEnd;
  nameFromValue.attr = AttrKind::kNormal;
  EXPECT_EQ(followText(nameFromValue, "nclick=x>").context.state, State::kError);
  EXPECT_EQ(followText(nameFromValue, "=\"x\">").context.state, State::kText);
}

// Case is ignored. data alone is a URL attribute, while data-id is normal and data-url counts as a
// URL because its name contains url.
TEST(AttrKindOf, Names) {
  struct Case {
    std::string_view name;
    AttrKind kind;
  };
  constexpr Case kKinds[] = {
      {"href", AttrKind::kUrl},           {"SRC", AttrKind::kUrl},
      {"formaction", AttrKind::kUrl},     {"data", AttrKind::kUrl},
      {"xlink:href", AttrKind::kUrl},     {"xmlns", AttrKind::kUrl},
      {"xmlns:svg", AttrKind::kUrl},      {"data-url", AttrKind::kUrl},
      {"imageURI", AttrKind::kUrl},       {"onclick", AttrKind::kScript},
      {"OnMouseOver", AttrKind::kScript}, {"style", AttrKind::kStyle},
      {"srcdoc", AttrKind::kHtml},        {"title", AttrKind::kNormal},
      {"data-id", AttrKind::kNormal},     {"aria-label", AttrKind::kNormal},
  };
  for (const auto& c : kKinds) EXPECT_EQ(attrKindOf(c.name), c.kind) << c.name;
}

// The whole name has to match, in either case: scripts is not taken for script.
TEST(ElementOf, Names) {
  EXPECT_EQ(elementOf("SCRIPT"), Element::kScript);
  EXPECT_EQ(elementOf("style"), Element::kStyle);
  EXPECT_EQ(elementOf("TextArea"), Element::kTextarea);
  EXPECT_EQ(elementOf("title"), Element::kTitle);
  EXPECT_EQ(elementOf("scripts"), Element::kNone);
}

}  // namespace
}  // namespace tmpl
