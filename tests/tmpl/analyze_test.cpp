/*
 * Feeds small templates to the engine and compares what comes out with tables of expected text.
 * render() parses a source, executes one of its templates with a string as data and folds the
 * outcome into one string, so that a row can expect output or an error alike. The tables differ in
 * the part of HTML, script, style or URL where their values stand, and the failure table looks for
 * pieces of the error text. The remaining tests run a failed template twice, count the copies that
 * detail::prepare() makes, and call detail::join() on contexts built by hand.
 */
#include "tmpl/analyze.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/set.hpp"
#include "tmpl/value.hpp"

namespace tmpl {
namespace {

// Renders template `name` of a set made of one file "t.html"; "ERROR text" on failure.
std::string render(std::string_view source, std::string_view data,
                   std::string_view name = "t.html") {
  // A source may hold {{define}} blocks, which become further templates of the same set. `name`
  // picks the one to run, and the callers below leave it at the file's own name.
  SetResult r = parseString("t.html", source);
  // The prefix differs from the "ERROR " of a failed run, so a source with a syntax mistake cannot
  // pass in the Failures test, which wants text that starts with "ERROR template: t.html: ".
  if (r.error) return "PARSE ERROR " + r.error.text();
  std::string out;
  // The data is a string in each case, so {{if .}} is false for "" and true for "x", while {{range
  // .}} over it fails at run time.
  const Error err = r.set->execute(out, name, Value::ofString(data));
  // Output written before the failure is dropped, so a row that expects an error holds the message
  // alone, as the range row in kRenders does.
  if (err) return "ERROR " + err.text();
  return out;
}

// One run: `source` executed with `data` as its dot must give `out` byte for byte. An expected
// failure goes in `out` as well, with the prefix that render() puts before it.
struct RenderCase {
  const char* what;
  std::string_view source;
  std::string_view data;
  std::string_view out;
};

// Two URL rows show how text before a value counts. With "foo" in the template and "bar:x" as data
// the browser would read the scheme "foobar:", so the value is refused although it does not begin
// the URL. In "{{if .}}/x{{end}}{{.}}" the branches leave the URL either in its path or still at
// its start; the stricter reading holds, and the value is refused even in the run that printed
// "/x".
constexpr RenderCase kRenders[] = {
    {"comment of template text removed", "a<!-- note -->b", "", "ab"},
    {"value inside a comment prints nothing", "a<!-- {{.}} -->b", "<x>", "ab"},
    {"comment in a title is text", "<title><!-- {{.}} --></title>", "<x>",
     "<title><!-- &lt;x&gt; --></title>"},
    {"value as attribute name", "<p {{.}}=\"1\">", "title", "<p title=\"1\">"},
    {"handler name refused", "<p {{.}}=\"1\">", "onclick", "<p refusedvalue=\"1\">"},
    {"value starting an unquoted value", "<p title={{.}}>", "a b", "<p title=\"a b\">"},
    {"empty value starting an unquoted value", "<p title={{.}} onclick=\"f({{.}})\">", "",
     "<p title=\"\" onclick=\"f(&#34;&#34;)\">"},
    {"empty value inside an unquoted value", "<p title=a{{.}}>", "", "<p title=a>"},
    {"srcdoc escaped twice", "<iframe srcdoc=\"{{.}}\"></iframe>", "<b>",
     "<iframe srcdoc=\"&amp;lt;b&amp;gt;\"></iframe>"},
    {"url that may be at its start is filtered", "<a href=\"{{if .}}/x{{end}}{{.}}\">",
     "javascript:alert(1)", "<a href=\"/x#refusedvalue\">"},
    {"url after a scheme-like prefix is filtered", "<a href=\"foo{{.}}\">", "bar:x",
     "<a href=\"foo#refusedvalue\">"},
    {"value after the url start is a path", "<a href=\"{{.}}{{.}}\">", "/a b",
     "<a href=\"/a%20b/a%20b\">"},
    {"value in a script line comment prints nothing", "<script>// {{.}}\nx()</script>",
     "\nalert(1)", "<script>// \nx()</script>"},
    {"value after a script value divides", "<script>x = {{.}} / {{.}}</script>", "a",
     "<script>x = \"a\" / \"a\"</script>"},
    {"range body ends where it starts", "{{range .}}<b>{{.}}</b>{{end}}", "ab",
     "ERROR template: t.html:1:8: executing \"t.html\" at <.>: range can't iterate over ab"},
    {"html at the end of a pipeline in text", "<p>{{. | html}}</p>", "<&>", "<p>&lt;&amp;&gt;</p>"},
    {"html in a quoted attribute", "<p title=\"{{html .}}\">", "\"", "<p title=\"&#34;\">"},
    {"html in an unquoted attribute still escaped", "<p title={{html .}}>", "a b",
     "<p title=\"a b\">"},
    {"html in a URL still escaped", "<a href=\"{{html .}}\">", "javascript:x",
     "<a href=\"#refusedvalue\">"},
    {"js in a JS string", "<script>x = '{{js .}}'</script>", "'", "<script>x = '\\u0027'</script>"},
    {"urlquery in a query", "<a href=\"/x?q={{urlquery .}}\">", "a b&c",
     "<a href=\"/x?q=a+b%26c\">"},
    {"assignment prints nothing", "{{$x := .}}<b>{{$x}}</b>", "<>", "<b>&lt;&gt;</b>"},
    {"template called in two contexts",
     "{{define \"v\"}}{{.}}{{end}}<p title={{template \"v\" .}}>{{template \"v\" .}}</p>", "a b",
     "<p title=\"a b\">a b</p>"},
    {"callee that opens a URL", "{{define \"open\"}}<a href=\"{{end}}{{template \"open\"}}{{.}}\">",
     "javascript:x", "<a href=\"#refusedvalue\">"},
    {"recursion that keeps its context",
     "{{define \"r\"}}{{if .}}<i>{{template \"r\" \"\"}}</i>{{end}}{{end}}{{template \"r\" .}}",
     "x", "<i></i>"},
    {"undefined callee fails only when it runs", "{{if .}}{{template \"nope\"}}{{end}}ok", "",
     "ok"},
};

// The srcdoc row is escaped once for each time it will be read: "<b>" becomes "&lt;b&gt;" for the
// text of the nested document, and then "&amp;lt;b&amp;gt;" for the attribute that carries that
// document. With one pass fewer, the nested document would hold a real b element.
TEST(Prepare, Renders) {
  // A mismatch does not end the loop, so one run reports all the rows that are wrong. The label
  // and the source are printed because the rows share a single test and a line number would not
  // tell them apart.
  for (const auto& c : kRenders)
    EXPECT_EQ(render(c.source, c.data), c.out) << c.what << ": " << c.source;
}

// Hostile values where a '/' in script may start a regular expression: the engine reads
// the '/' as the browser does (after the ')' of if/while/for/with a regular expression, after
// any other ')' a division), and no quoted value holds a bare '/'.
constexpr RenderCase kScriptSlashes[] = {
    {"regexp after the head of if", "<script>if (1) /{{.}}/.test(\"x\")</script>", "/;alert(1);//",
     "<script>if (1) /\\/;alert\\(1\\);\\/\\//.test(\"x\")</script>"},
    {"regexp after the head of while", "<script>while (f(a)) /{{.}}/g.exec(b)</script>", "/",
     "<script>while (f(a)) /\\//g.exec(b)</script>"},
    {"regexp after for, comment between", "<script>for /* c */ (;;) /{{.}}/</script>", "/",
     "<script>for /* c */ (;;) /\\//</script>"},
    {"division after a parenthesis", "<script>x = (a + b) / {{.}}</script>", "/;alert(1);//",
     "<script>x = (a + b) / \"\\/;alert(1);\\/\\/\"</script>"},
    {"division after a call", "<script>x = f(a) / 2; y = {{.}}</script>", "</script>",
     "<script>x = f(a) / 2; y = \"\\u003c\\/script\\u003e\"</script>"},
    {"regexp after a keyword and a no-break space", "<script>return\xC2\xA0/{{.}}/</script>", "/",
     "<script>return\xC2\xA0/\\//</script>"},
    {"regexp after a keyword and a referenced space", "<a onclick=\"return&nbsp;/{{.}}/.test(x)\">",
     "/", "<a onclick=\"return&nbsp;/\\//.test(x)\">"},
    {"a property named if", "<script>x = a.if(b) / {{.}}</script>", "1",
     "<script>x = a.if(b) / \"1\"</script>"},
    {"slash in a quoted value", "<script>x = \"{{.}}\"</script>", "a/b",
     "<script>x = \"a\\/b\"</script>"},
    {"value after a template literal with a substitution",
     "<script>x = `${ `a` }`; y = {{.}}</script>", "`",
     "<script>x = `${ `a` }`; y = \"\\u0060\"</script>"},
    {"the sample views' kind of script",
     "<script>(() => { const f = (t) => { s.textContent = t; }; })(); x = {{.}}</script>", "a",
     "<script>(() => { const f = (t) => { s.textContent = t; }; })(); x = \"a\"</script>"},
};

// The same data shows both readings of a slash. After "if (1) " the value "/;alert(1);//" stands
// inside a regular expression and becomes "\/;alert\(1\);\/\/", without quotes and with its
// parentheses escaped. After "(a + b) / " it is an operand and becomes the quoted string
// "\/;alert(1);\/\/". If the engine took one case for the other, a slash in the text would begin
// or end a literal where the browser sees none.
TEST(Prepare, ScriptSlashes) {
  // The row with a.if(b) guards the keyword rule: after a dot, "if" is a property name, so the ')'
  // ends a call and the slash divides.
  for (const auto& c : kScriptSlashes)
    EXPECT_EQ(render(c.source, c.data), c.out) << c.what << ": " << c.source;
}

// Values after character references and after text that browsers drop before a URL.
constexpr RenderCase kReferences[] = {
    {"value between upper-case quote references", "<a onclick=\"f(&QUOT;{{.}}&QUOT;)\">",
     "\"+alert(1)+\"", "<a onclick=\"f(&QUOT;\\u0022+alert(1)+\\u0022&QUOT;)\">"},
    {"value after a numeric quote without semicolon", "<a onclick=\"f(&#34 {{.}})\">", "\"",
     "<a onclick=\"f(&#34 \\u0022)\">"},
    {"value after a control reference at a URL start", "<a href=\"&#1;{{.}}\">",
     "javascript:alert(1)", "<a href=\"&#1;#refusedvalue\">"},
    {"value after references of blanks at a URL start", "<a href=\"&Tab;&#32;{{.}}\">",
     "javascript:alert(1)", "<a href=\"&Tab;&#32;#refusedvalue\">"},
    {"value after a raw control at a URL start", "<a href=\"\x01{{.}}\">", "javascript:x",
     "<a href=\"\x01#refusedvalue\">"},
    {"value after an ampersand in a query", "<a href=\"/x?a=1&{{.}}\">", "quot;",
     "<a href=\"/x?a=1&quot%3B\">"},
    {"value after an ampersand in a plain attribute", "<p title=\"&{{.}}\">", "quot;",
     "<p title=\"&quot;\">"},
};

TEST(Prepare, CharacterReferences) {
  // References to blanks and control characters keep a URL at its start, so the scheme filter
  // still applies after them. In a query the value "quot;" becomes "quot%3B", which keeps the '&'
  // before it from turning into a character reference. In a plain title the two may join to
  // "&quot;", because a referenced quote does not end an attribute.
  for (const auto& c : kReferences)
    EXPECT_EQ(render(c.source, c.data), c.out) << c.what << ": " << c.source;
}

// Values next to each other where a URL starts: each one may have printed nothing or only
// scheme characters, so every value there passes the scheme filter.
constexpr RenderCase kUrlStarts[] = {
    {"scheme split over two values", "<a href=\"{{slice . 0 4}}{{slice . 4}}\">",
     "javascript:alert(1)", "<a href=\"java#refusedvalue\">"},
    {"colon in the second value", "<a href=\"{{slice . 0 10}}{{slice . 10}}\">",
     "javascript:alert(1)", "<a href=\"javascript#refusedvalue\">"},
    {"empty first value", "<a href=\"{{slice . 0 0}}{{.}}\">", "javascript:alert(1)",
     "<a href=\"#refusedvalue\">"},
    {"three values", "<a href=\"{{slice . 0 2}}{{slice . 2 4}}{{slice . 4}}\">", "javascript:x",
     "<a href=\"java#refusedvalue\">"},
    {"css url split", "<p style=\"background: url({{slice . 0 4}}{{slice . 4}})\">",
     "javascript:alert(1)", "<p style=\"background: url(java#refusedvalue)\">"},
    {"css quoted url split", "<style>p { background: url('{{slice . 0 4}}{{slice . 4}}') }</style>",
     "javascript:alert(1)", "<style>p { background: url('java#refusedvalue') }</style>"},
    {"path after a value", "<a href=\"{{.}}/{{.}}\">", "a:b", "<a href=\"#refusedvalue/a:b\">"},
    {"scheme written by the text", "<a href=\"mailto:{{.}}\">", "javascript:x",
     "<a href=\"mailto:javascript:x\">"},
    {"other scheme written by the text", "<a href=\"tel:{{.}}\">", "1 2", "<a href=\"tel:1%202\">"},
};

// In the first row the slices are "java" and "script:alert(1)". The first has no colon and passes;
// the second has one before any slash and is refused, which gives "java#refusedvalue". Checking
// only the first value would let the two join into a working javascript: URL.
TEST(Prepare, AdjacentValuesAtUrlStart) {
  // Two things end the filtering. A '/' in the text does, so in "{{.}}/{{.}}" the first "a:b" is
  // refused and the second is kept. So does a scheme written by the template itself: after
  // "mailto:" the value "javascript:x" is only an address and stays whole.
  for (const auto& c : kUrlStarts)
    EXPECT_EQ(render(c.source, c.data), c.out) << c.what << ": " << c.source;
}

// An unquoted attribute value that a value begins is written in quotes by the engine, so
// that a value printing nothing leaves no later text or value outside the attribute.
constexpr RenderCase kEngineQuoted[] = {
    {"two empty values", "<p title={{.}}{{.}}>", "", "<p title=\"\">"},
    {"empty value, then a value", "<p title={{slice . 0 0}}{{.}}>", "hidden",
     "<p title=\"hidden\">"},
    {"values with quotes and blanks", "<p title={{.}}{{.}} class=x>", "\" a=b",
     "<p title=\"&#34; a=b&#34; a=b\" class=x>"},
    {"text with a quote after the value", "<p title={{.}}x\"y z=1>", "",
     "<p title=\"x&#34;y\" z=1>"},
    {"value before a slash", "<p title={{.}}/>", "v", "<p title=\"v/\">"},
    {"value in a URL", "<a href={{.}}{{.}}>", "javascript:alert(1)",
     "<a href=\"#refusedvalue#refusedvalue\">"},
    {"value in a handler", "<p onclick={{.}}>", "a", "<p onclick=\"&#34;a&#34;\">"},
    {"integer value", "<p data-n={{len .}}>", "abc", "<p data-n=\"3\">"},
    {"called template begins the value",
     "{{define \"v\"}}{{.}}{{end}}<p title={{template \"v\" .}} id=x>", "", "<p title=\"\" id=x>"},
    {"text begins the value", "<p title=a{{.}}{{.}}>", "", "<p title=a>"},
};

// Once the engine has opened its own quotes, the template's text must respect them too. In
// title={{.}}x"y the quote typed in the template is written as &#34;, since a bare one would end
// the attribute early. The slash in title={{.}}/> goes inside the quotes, because in an unquoted
// value it belongs to the value.
TEST(Prepare, EngineQuotedValues) {
  // Where text begins the value, as in title=a{{.}}{{.}}, no quotes are added: the "a" already
  // makes the value non-empty, so two empty values leave title=a and nothing slips out of the
  // attribute.
  for (const auto& c : kEngineQuoted)
    EXPECT_EQ(render(c.source, c.data), c.out) << c.what << ": " << c.source;
}

// Values in foreign content and in raw-text elements.
constexpr RenderCase kForeign[] = {
    {"handler in svg title", "<svg><title><img src=/none onerror=\"f({{.}})\"></title></svg>",
     ");alert(1);(",
     "<svg><title><img src=/none onerror=\"f(&#34;);alert(1);(&#34;)\"></title></svg>"},
    {"link in svg textarea", "<svg><textarea><a href=\"{{.}}\">x</a></textarea></svg>",
     "javascript:alert(1)", "<svg><textarea><a href=\"#refusedvalue\">x</a></textarea></svg>"},
    {"link in math xmp", "<math><xmp><a href=\"{{.}}\">x</a></xmp></math>", "javascript:x",
     "<math><xmp><a href=\"#refusedvalue\">x</a></xmp></math>"},
    {"text of svg title", "<svg viewBox=\"0 0 1 1\"><title>{{.}}</title><path d=\"M0 0\"/></svg>",
     "<b>", "<svg viewBox=\"0 0 1 1\"><title>&lt;b&gt;</title><path d=\"M0 0\"/></svg>"},
    {"raw text of xmp", "<xmp>{{.}}</xmp>", "</xmp><b>", "<xmp>&lt;/xmp&gt;&lt;b&gt;</xmp>"},
    {"raw text of noscript", "<noscript><p title=\"{{.}}\"></noscript>", "</noscript>",
     "<noscript><p title=\"&lt;/noscript&gt;\"></noscript>"},
    {"breakout from svg", "<svg><p><title>{{.}}</title>", "</title><b>",
     "<svg><p><title>&lt;/title&gt;&lt;b&gt;</title>"},
};

// A title in svg holds markup, while a title in HTML holds only text. So the img inside the svg
// title is a real tag, and its onerror value is written as a JS string in &#34; references. In the
// breakout row the p element closes the svg, the title after it is the HTML one again, and the
// value is escaped as text.
TEST(Prepare, ForeignContent) {
  // The xmp and noscript rows escape '<' as well, so a value holding the end tag of its own
  // element cannot close it.
  for (const auto& c : kForeign)
    EXPECT_EQ(render(c.source, c.data), c.out) << c.what << ": " << c.source;
}

// srcdoc holds a document: a value may stand there only in that document's element text.
constexpr RenderCase kSrcdoc[] = {
    {"value in the text of the nested document", "<iframe srcdoc=\"<p>{{.}}</p>\"></iframe>",
     "<img src=x onerror=alert(1)>",
     "<iframe srcdoc=\"<p>&amp;lt;img src=x onerror=alert(1)&amp;gt;</p>\"></iframe>"},
    {"nested markup written with references", "<iframe srcdoc=\"&lt;b&gt;{{.}}\"></iframe>",
     "&quot;", "<iframe srcdoc=\"&lt;b&gt;&amp;amp;quot;\"></iframe>"},
    {"two values", "<iframe srcdoc={{.}}{{.}}></iframe>", "<",
     "<iframe srcdoc=\"&amp;lt;&amp;lt;\"></iframe>"},
};

// In the second row the value "&quot;" becomes "&amp;quot;" for the nested text and
// "&amp;amp;quot;" for the attribute. Undoing both steps shows the reader of the nested page the
// six characters of the data.
TEST(Prepare, Srcdoc) {
  for (const auto& c : kSrcdoc)
    EXPECT_EQ(render(c.source, c.data), c.out) << c.what << ": " << c.source;
}

// One template that the engine must refuse. Only a characteristic part of the message is kept, so
// the wording around it can change without touching the table.
struct FailCase {
  const char* what;
  std::string_view source;
  std::string_view message;  // a part of the error text
};

// Most rows are refused because the text alone cannot settle how a browser would read the value.
// In "<p {{.}}nclick=x>" a value "o" would complete a handler name; in "&#3{{.}}" a value "4"
// would complete a quote reference; in "{{.}}:x" the value would be the scheme. The branch rows
// fail since the text after {{end}} would need two readings at once.
constexpr FailCase kFailures[] = {
    {"ends inside an attribute", "<a href=\"{{.}}", "ends in context url-start-dq"},
    {"ends inside a tag", "<p class=x", "ends in context attr-unquoted"},
    {"ends in an unclosed comment", "x <!-- {{.}}", "ends in context html-comment"},
    {"ends in a script", "<script>", "ends in context js"},
    {"branches differ", "{{if .}}<a>{{else}}<b{{end}}",
     "the branches of {{if}} end in different contexts: text and tag-name"},
    {"with branches differ", "{{with .}}<a href=\"{{end}}\">",
     "the branches of {{with}} end in different contexts"},
    {"url parts differ", "<a href=\"/x{{if .}}?q={{end}}{{.}}\">", "end in different contexts"},
    {"range body moves", "{{range .}}<a href=\"{{end}}", "{{range}}"},
    {"break in another context", "{{range .}}<a title=\"{{break}}\"{{end}}", "{{range}}"},
    {"value in a tag name", "<{{.}}>", "{{.}} stands inside a tag name"},
    {"value continuing a tag name", "<sc{{.}}>", "{{.}} stands inside a tag name"},
    {"value in an attribute name", "<p o{{.}}=x>", "{{.}} stands inside an attribute name"},
    {"value lengthened as attribute name", "<p {{.}}nclick=x>", "followed by more name"},
    {"value in a JS template literal", "<script>x = `${ {{.}} }`</script>",
     "{{.}} stands inside a JS template literal"},
    {"call in a tag name", "{{define \"n\"}}b{{end}}<{{template \"n\"}}>",
     "{{template \"n\"}} stands inside a tag name"},
    {"name split by a branch", "<scr{{if .}}ipt{{end}}>", "tag name is split"},
    {"unfinished character reference", "<p onclick=\"x='&#3{{.}}'\">",
     "unfinished character reference"},
    {"value after an ampersand in script", "<a onclick=\"f(&{{.}})\">",
     "unfinished character reference"},
    {"value after a legacy name in script", "<a onclick=\"f(&quot{{.}})\">",
     "unfinished character reference"},
    {"value after a numeric start", "<a onclick=\"f(&#x3{{.}})\">",
     "unfinished character reference"},
    {"value after an ampersand at a URL start", "<a href=\"&{{.}}\">",
     "unfinished character reference"},
    {"value after an ampersand in a style", "<p style=\"a: &{{.}}\">",
     "unfinished character reference"},
    {"colon after a value at a URL start", "<a href=\"{{.}}:x\">",
     "a ':' in a URL follows what a template action may have written"},
    {"colon after scheme characters cut by an action",
     "<a href=\"java{{if .}}script{{end}}:{{.}}\">", "the scheme cannot be known"},
    {"colon after a value in a css url", "<p style=\"background: url({{.}}:x)\">",
     "the scheme cannot be known"},
    {"value in a javascript: URL", "<a href=\"javascript:{{.}}\">",
     "{{.}} stands in a URL whose text writes the scheme javascript:, vbscript: or data:"},
    {"value in a javascript: URL with blanks and case", "<a href=\" \x01JavaScript:void({{.}})\">",
     "writes the scheme javascript:"},
    {"value in a javascript: URL with a tab reference", "<a href=\"java&Tab;script&colon;{{.}}\">",
     "writes the scheme javascript:"},
    {"value in a vbscript: URL", "<a href='vbscript:{{.}}'>", "writes the scheme"},
    {"value in a data: URL", "<iframe src=\"data:text/html,{{.}}\">", "writes the scheme"},
    {"value in a javascript: css url", "<p style=\"background: url('javascript:{{.}}')\">",
     "writes the scheme"},
    {"ends inside an engine-quoted value", "<p title={{.}}", "ends in context attr-engine-quoted"},
    {"branch that begins an unquoted value", "<p title={{if .}}{{.}}{{end}}>",
     "end in different contexts: attr-engine-quoted and before-value"},
    {"value in svg script", "<svg><script>x = {{.}}</script></svg>",
     "{{.}} stands inside an svg script or style element"},
    {"value in svg style markup", "<svg><style><a title=\"{{.}}\"></a></style></svg>",
     "inside an svg script or style element"},
    {"animation values", "<svg><animate attributeName=\"href\" values=\"{{.}}\"/></svg>",
     "in an attribute of an svg animation element"},
    {"animation to", "<svg><SET attributeName=\"href\" to=\"{{.}}\"/></svg>",
     "in an attribute of an svg animation element"},
    {"animation from and by", "<svg><animateMotion from={{.}}/></svg>",
     "in an attribute of an svg animation element"},
    {"animation attribute name", "<svg><animate attributeName=\"{{.}}\" to=\"x\"/></svg>",
     "in an attribute of an svg animation element"},
    {"value naming an animation attribute", "<svg><animateTransform {{.}}=\"x\"/></svg>",
     "as an attribute name of a font element in svg or math or of an svg animation"},
    {"value naming a font attribute in svg", "<svg><font {{.}}=\"x\"></svg>",
     "as an attribute name of a font element"},
    {"template ends in plaintext", "<plaintext>{{.}}", "ends in context rcdata-plaintext"},
    {"template ends in svg", "<svg>{{.}}", "ends in context text-foreign1"},
    {"textarea in an svg integration point", "<svg><desc><textarea>{{.}}</textarea></desc></svg>",
     "an element other than a void one (br, img, input, ...) stands in an HTML integration"},
    {"HTML end tag in svg", "<div><svg></div><title>{{.}}</title>",
     "an end tag inside svg or math that closes no element open there"},
    {"value in a nested handler", "<iframe srcdoc=\"<img src=/none onerror=void({{.}})>\">",
     "a template action stands in srcdoc where its document is not in element text"},
    {"value in a nested quoted attribute",
     "<iframe srcdoc=\"<a href=&quot;{{.}}&quot;>x</a>\"></iframe>", "stands in srcdoc"},
    {"value in a nested unquoted attribute", "<iframe srcdoc=\"<img alt={{.}}>\"></iframe>",
     "stands in srcdoc"},
    {"value in a nested script", "<iframe srcdoc='<script>{{.}}</script>'></iframe>",
     "stands in srcdoc"},
    {"value in a nested title", "<iframe srcdoc=\"&lt;title&gt;{{.}}\"></iframe>",
     "stands in srcdoc"},
    {"value in a nested comment", "<iframe srcdoc=\"<!-- {{.}} -->\"></iframe>",
     "stands in srcdoc"},
    {"srcdoc in srcdoc", "<iframe srcdoc=\"<iframe srcdoc='{{.}}'></iframe>\"></iframe>",
     "stands in srcdoc"},
    {"reference cut by a value in srcdoc", "<iframe srcdoc=\"&{{.}}\"></iframe>",
     "unfinished character reference"},
    {"backslash before an action in style",
     "<style>p { font-family: \"a\\{{if .}}{{end}}\"; color: {{.}} }</style>",
     "style text ends in a backslash"},
    {"comment star before an action in style", "<style>/* a *{{if .}}{{end}}/ p {}</style>",
     "a style comment ends in '*'"},
    {"slash after a closing brace", "<script>if (a) { } /{{.}}/</script>",
     "may start a regular expression or divide"},
    {"slash after an unmatched parenthesis", "<script>a) /{{.}}/</script>",
     "may start a regular expression or divide"},
    {"value in a template literal nested in a substitution", "<script>x = `${ `{{.}}` }`</script>",
     "stands inside a JS template literal"},
    {"value in a substitution", "<script>x = `${ {{.}} }`</script>",
     "stands inside a JS template literal"},
    {"dollar before an action in a template literal", "<script>x = `$${{if .}}{{end}}{a}`</script>",
     "holds '$' right before"},
    {"too many brackets to follow", "<script>f((((((((((((((((({}))))))))))))))))</script>",
     "too many brackets"},
    {"unbalanced brackets", "<script>f(a}</script>", "unbalanced brackets"},
    {"script word split by an action", "<script>retur{{if .}}n{{end}} /x/</script>",
     "a word in script is split"},
    {"backslash before an action", "<script>x = \"a\\{{if .}}{{end}}\"; {{.}}</script>",
     "ends in a backslash"},
    {"comment star before an action", "<script>/* a *{{if .}}{{end}}/ x = 1</script>",
     "ends in '*'"},
    {"html comment in a script", "<script>x = \"<!--<script>\"</script>{{.}}",
     "a script element holds '<!--'"},
    {"html comment formed across an action", "<script>x = \"<!{{if .}}{{end}}--\"</script>",
     "a script element holds '<!--'"},
    {"html comment close in script", "<script>a\n--> x</script>", "'<!--' or '-->' in script"},
    {"slash after disagreeing branches", "<script>{{if .}}a{{else}}a+{{end}}/x/</script>",
     "a '/' in script"},
};

// The rows share the data "x", which takes the {{if}} and {{with}} branches. A template that was
// accepted by mistake would therefore print something, and that output shows up in the failure
// message.
TEST(Prepare, Failures) {
  for (const auto& c : kFailures) {
    // With {{range .}} this data would also fail at run time, as "x" cannot be iterated. The
    // checks below keep the two kinds of failure apart.
    const std::string out = render(c.source, "x");
    // The blank after "t.html:" matters. A run-time error carries a position, as in "t.html:1:8:
    // executing", and does not match this prefix, so the row passes only if the template was
    // refused as a whole.
    EXPECT_TRUE(out.starts_with("ERROR template: t.html: ")) << c.what << ": " << out;
    // Looked up separately from the prefix so that a refusal for another reason than the expected
    // one is caught. `out` is printed to show which message came instead.
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
  }
}

// A refusal belongs to one template: running it again must repeat the same error, and the other
// templates of the set must stay usable.
TEST(Prepare, FailureNamesTheTemplateAndStays) {
  // Both templates come from one file, so the file's name in the error would hide which of them is
  // wrong. "bad" ends inside an open href value, and "good" is closed and balanced.
  SetResult r = parseString("t.html",
                            "{{define \"bad\"}}<a href=\"{{.}}{{end}}"
                            "{{define \"good\"}}<b>{{.}}</b>{{end}}");
  ASSERT_FALSE(r.error) << r.error.text();
  std::string out;
  // The parse above succeeded, so the open attribute in "bad" comes to light only here, when the
  // template is first executed.
  const Error first = r.set->execute(out, "bad", Value::ofString("x"));
  ASSERT_TRUE(first);
  // The error names the template that was run and not the file "t.html" that defines it.
  EXPECT_TRUE(first.text().starts_with("template: bad: ")) << first.text();
  const Error second = r.set->execute(out, "bad", Value::ofString("x"));
  // The texts are compared whole. A second run that skipped the check, or that went on from a
  // half-changed tree, would give no error or a different one.
  EXPECT_EQ(second.text(), first.text());
  // Neither run wrote anything, not even the "<a href=" that precedes the problem: the refusal
  // comes before the first byte of output.
  EXPECT_EQ(out, "");
  // Runs after the two failures and on the same set, to show that they left nothing behind that
  // harms "good".
  EXPECT_FALSE(r.set->execute(out, "good", Value::ofString("<")));
  EXPECT_EQ(out, "<b>&lt;</b>");
}

// Here "r" starts in element text but ends inside title=". Text that follows the inner call would
// then stand in a different context from the one the call began in, so no single prepared copy
// fits. The kRenders row in which "r" closes its i element is the accepted counterpart.
TEST(Prepare, RecursionThatMovesTheContextFails) {
  // The quote and '>' after the outer call close the attribute that "r" leaves open. Without them
  // the file would also end inside an attribute, and the test could fail for that reason instead.
  const std::string out = render(
      "{{define \"r\"}}{{if .}}{{template \"r\" \"\"}}{{end}}<p title=\"{{end}}"
      "{{template \"r\" .}}\">",
      "x");
  // The message names "r", where the recursion is, although t.html was executed.
  EXPECT_TRUE(out.starts_with("ERROR template: r: calls itself in context text")) << out;
}

// One prepared copy of a callee per calling context, shared by the calls in that context.
TEST(Prepare, OneCopyPerCallingContext) {
  // "main" calls "v" five times in four contexts: twice in element text, then in a title, at the
  // start of a URL and in the path of a URL. The two calls in text are what shows the sharing.
  SetResult r = parseString("t.html",
                            "{{define \"v\"}}{{.}}{{end}}"
                            "{{define \"main\"}}"
                            "<p>{{template \"v\" .}}</p><p>{{template \"v\" .}}</p>"
                            "<p title=\"{{template \"v\" .}}\"></p>"
                            "<a href=\"{{template \"v\" .}}\">x</a>"
                            "<a href=\"/{{template \"v\" .}}\">x</a>"
                            "{{end}}");
  ASSERT_FALSE(r.error) << r.error.text();
  // Owns the callee copies in the order they are made. The nodes of `main` point into these trees,
  // so `kept` must live as long as they are used.
  std::vector<std::unique_ptr<Tree>> kept;
  detail::PrepareEnv env;
  // Hands out the parsed trees of the set. Both callbacks capture locals by reference, so `env`
  // must not outlive this test body.
  env.lookup = [&](std::string_view name) { return r.set->parsed(name); };
  env.keep = [&](std::unique_ptr<Tree> t) {
    // The pointer returned is to the tree and not to the vector's slot, so it stays valid when a
    // later push_back moves the unique_ptrs.
    kept.push_back(std::move(t));
    return kept.back().get();
  };
  // prepare() changes the tree it is given, linking each call to its copy, so it gets a clone and
  // the set keeps its own "main" as parsed.
  std::unique_ptr<Tree> main = r.set->parsed("main")->clone();
  ASSERT_FALSE(detail::prepare(*main, env));

  std::vector<std::string> names;
  for (const auto& t : kept) names.push_back(t->name);
  // The copy for element text keeps the plain name; the others add '$' and the name of the calling
  // context. Four names for five calls mean that the second call in text made no new copy.
  EXPECT_EQ(names, (std::vector<std::string>{"v", "v$attr-dq", "v$url-start-dq", "v$url-path-dq"}));

  // The calls stand directly under the root of "main", outside any branch, so its top-level nodes
  // are enough to find them in order.
  std::vector<const Tree*> targets;
  for (const auto& n : main->root->nodes)
    if (n->type == NodeType::kTemplate) targets.push_back(static_cast<TemplateNode&>(*n).resolved);
  // An ASSERT, because the lines below index the vector up to 4.
  ASSERT_EQ(targets.size(), 5u);
  // The pointers are compared, not the names, so two equal copies with the same name would not
  // pass as one.
  EXPECT_EQ(targets[0], kept[0].get());
  EXPECT_EQ(targets[1], kept[0].get());
  EXPECT_EQ(targets[2], kept[1].get());
  EXPECT_EQ(targets[3], kept[2].get());
  EXPECT_EQ(targets[4], kept[3].get());
  // The parsed callee is left as it was.
  const auto& parsedAction = static_cast<const ActionNode&>(*r.set->parsed("v")->root->nodes[0]);
  // The node is the {{.}} that makes up the whole of "v", which is what the cast relies on. If
  // prepare() had put escapers into the parsed tree, a copy made later for another context would
  // start with the wrong ones.
  EXPECT_TRUE(parsedAction.escapers.empty());
}

// Covers how two branches are merged: into the stricter context, into one with an open question,
// or not at all.
TEST(Join, Contexts) {
  Context url;
  url.state = State::kUrl;
  url.delim = Delim::kDoubleQuote;
  url.attr = AttrKind::kUrl;
  // The three are copies of one context and will differ in their URL part alone, so the results
  // below depend on nothing else.
  Context start = url, path = url, query = url;
  start.url = UrlPart::kStart;
  path.url = UrlPart::kPath;
  query.url = UrlPart::kQuery;
  // A value after the merge may still be the first thing in the URL, so the result is the start,
  // where the scheme filter applies.
  EXPECT_EQ(detail::join(start, path), start);
  // Path and query need different escaping and neither covers the other, so nothing is returned.
  // This is what refuses "/x{{if .}}?q={{end}}{{.}}" in kFailures.
  EXPECT_FALSE(detail::join(path, query));
  Context js;
  js.state = State::kJs;
  js.element = Element::kScript;
  Context div = js;
  div.slash = JsSlash::kDiv;
  // An ASSERT, since the next line reads through the result.
  ASSERT_TRUE(detail::join(js, div));
  // Branches that disagree only about a coming slash still merge. The doubt becomes an error only
  // if a '/' follows, as in "{{if .}}a{{else}}a+{{end}}/x/".
  EXPECT_EQ(detail::join(js, div)->slash, JsSlash::kUnknown);
  // A default Context is element text, which shares nothing with script.
  EXPECT_FALSE(detail::join(Context{}, js));
}

}  // namespace
}  // namespace tmpl
