/*
 * Runs small templates from source text to output against one fixed data record and compares the
 * result as a string. The fixture builds the data anew for each test, and its runner parses,
 * executes without escaping and folds failures into the returned string, so a table row can expect
 * an error as easily as an output. Most tests hand a table to a shared loop; those that need a
 * partial match, another row type or other limits call the runner themselves. Expected strings
 * depend on the fixture's data, so a change there breaks rows in several tests.
 */
#include "tmpl/exec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tmpl/set.hpp"

namespace {

struct Person {
  std::string Name;
  std::int64_t Age = 0;
  bool Admin = false;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Attrs;
  // A struct cannot hold itself by value, so the link is a pointer. Null reads as nil in a
  // template.
  std::shared_ptr<const Person> Friend;
};

struct Root {
  std::vector<Person> People;
  std::map<std::string, std::int64_t> Counts;
  std::vector<std::int64_t> Nums;
  // Left empty by the fixture, as Zero is left at 0, to give the tests a text and an integer that
  // count as false.
  std::string Empty;
  std::int64_t Zero = 0;
};

}  // namespace

// The specialization has to sit outside the unnamed namespace and come before valueOf is first
// used on a Root, whose People list holds this type.
template <>
struct tmpl::Record<Person> {
  static constexpr std::string_view name = "test.Person";
  // Printing a record follows this order: Bob comes out with name, age, flag, tags, attributes and
  // friend in turn, so reordering the tuple breaks expected text.
  static constexpr auto fields =
      std::tuple{tmpl::field("Name", &Person::Name),   tmpl::field("Age", &Person::Age),
                 tmpl::field("Admin", &Person::Admin), tmpl::field("Tags", &Person::Tags),
                 tmpl::field("Attrs", &Person::Attrs), tmpl::field("Friend", &Person::Friend)};
};

template <>
struct tmpl::Record<Root> {
  // Execution errors quote this name, as in "can't evaluate field Nope in type test.Root".
  static constexpr std::string_view name = "test.Root";
  static constexpr auto fields =
      std::tuple{tmpl::field("People", &Root::People), tmpl::field("Counts", &Root::Counts),
                 tmpl::field("Nums", &Root::Nums), tmpl::field("Empty", &Root::Empty),
                 tmpl::field("Zero", &Root::Zero)};
};

namespace {

struct Case {
  const char* what;
  std::string src;
  std::string want;
};

class TmplExec : public ::testing::Test {
 protected:
  TmplExec() {
    Person bob{"Bob", 42, false, {"x", "y"}, {{"k", "v"}}, nullptr};
    // Ann's friend is a separate copy of Bob, not a pointer into People. Ann comes first and has
    // no tags or attributes; Bob has both but no friend. Rows rely on this through index .People 0
    // and 1.
    auto ann = std::make_shared<const Person>(bob);
    root_.People = {{"Ann", 30, true, {}, {}, ann}, bob};
    // Keys are written out of order to show that maps print and range by sorted key; the numbers
    // are unsorted to show that lists keep their order.
    root_.Counts = {{"b", 2}, {"a", 1}, {"c", 3}};
    root_.Nums = {3, 1, 2};
  }

  // Runs `src` (file "t.html", template "t.html") without escaping; output or "ERROR text".
  std::string run(const std::string& src, tmpl::ExecLimits limits = {}) {
    // A source that does not parse has to return before r.set is dereferenced.
    tmpl::SetResult r = tmpl::parseString("t.html", src);
    if (r.error) return "PARSE " + r.error.text();
    std::string out;
    // The name must match the one given to parseString, since the template is looked up by it and
    // dereferenced at once.
    tmpl::Error err =
        tmpl::detail::execute(out, *r.set->parsed("t.html"), tmpl::valueOf(root_), limits);
    // Text written before the failure stays in front of the message, so an error row also checks
    // how far execution got.
    if (err) return out + "ERROR " + err.text();
    return out;
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.src), c.want) << c.what << ": " << c.src;
  }

  Root root_;
};

// On its own nil prints as nothing, but inside a record it shows as nil in angle brackets. A key
// missing from Counts also prints as nothing, not as 0, although the map holds integers.
TEST_F(TmplExec, ValuesFieldsAndPrinting) {
  const std::vector<Case> cases = {
      {"text", "a b", "a b"},
      {"string field", "{{(index .People 0).Name}}", "Ann"},
      {"int field", "{{(index .People 1).Age}}", "42"},
      {"bool field", "{{(index .People 0).Admin}}", "true"},
      {"list", "{{.Nums}}", "[3 1 2]"},
      {"map sorted", "{{.Counts}}", "map[a:1 b:2 c:3]"},
      {"record with nil inside", "{{index .People 1}}", "{Bob 42 false [x y] map[k:v] <nil>}"},
      {"pointer field chain", "{{(index .People 0).Friend.Name}}", "Bob"},
      {"nil prints empty", "[{{nil}}][{{(index .People 1).Friend}}]", "[][]"},
      {"map key", "{{.Counts.b}}", "2"},
      {"missing map key is empty text", "[{{.Counts.zz}}][{{(index .People 1).Attrs.none}}]",
       "[][]"},
      {"literals", "{{1}} {{-7}} {{0x1F}} {{true}} {{\"q\"}} {{`r`}}", "1 -7 31 true q r"},
      {"dollar is the data", "{{with .Nums}}{{$.Zero}}{{end}}", "0"},
  };
  check(cases);
}

// In the falsy row only e and h print: Bob has tags, and a record counts as true. In the break row
// Nums is 3 1 2, so 3 prints, 1 is skipped by continue, and 2 prints before the break, giving 32.
// A range over an integer counts from 0, so a length of 0 makes no pass and goes to else.
TEST_F(TmplExec, TruthAndControlWords) {
  const std::vector<Case> cases = {
      {"if true", "{{if 1}}y{{else}}n{{end}}", "y"},
      {"falsy values",
       "{{if .Empty}}a{{end}}{{if .Zero}}b{{end}}{{if nil}}c{{end}}{{if false}}d{{end}}"
       "{{if (index .People 1).Tags}}e{{end}}{{if (index .People 0).Tags}}f{{end}}"
       "{{if (index .People 0).Attrs}}g{{end}}{{if index .People 0}}h{{end}}",
       "eh"},
      {"else if chain", "{{if .Zero}}a{{else if .Empty}}b{{else if .Nums}}c{{else}}d{{end}}", "c"},
      {"with sets dot", "{{with index .People 1}}{{.Name}}{{end}}", "Bob"},
      {"with else with", "{{with .Empty}}a{{else with .Nums}}{{len .}}{{else}}c{{end}}", "3"},
      {"with else", "{{with .Zero}}a{{else}}{{.Zero}}{{end}}", "0"},
      {"range list", "{{range .Nums}}<{{.}}>{{end}}", "<3><1><2>"},
      {"range index and element", "{{range $i, $e := .Nums}}{{$i}}={{$e}} {{end}}", "0=3 1=1 2=2 "},
      {"range map values in key order", "{{range .Counts}}{{.}}{{end}}", "123"},
      {"range map keys", "{{range $k, $v := .Counts}}{{$k}}{{$v}}{{end}}", "a1b2c3"},
      {"range int", "{{range 3}}{{.}}{{end}}|{{range $e := 2}}{{$e}}{{end}}", "012|01"},
      {"range else", "{{range .Empty | len}}x{{else}}none{{end}}", "none"},
      {"range nil goes to else", "{{range nil}}x{{else}}none{{end}}", "none"},
      {"break and continue",
       "{{range .Nums}}{{if eq . 1}}{{continue}}{{end}}{{.}}{{if eq . 2}}{{break}}{{end}}{{end}}"
       "|{{range 10}}{{if ge . 2}}{{break}}{{end}}{{.}}{{end}}",
       "32|01"},
      {"nested ranges break only the inner",
       "{{range 2}}{{range 5}}{{if eq . 1}}{{break}}{{end}}{{.}}{{end}};{{end}}", "0;0;"},
  };
  check(cases);
}

// := makes a new variable that lasts until its block ends, while = changes an existing one. The
// shadowing row therefore prints 2 and then 1, but an assignment inside range is still seen after
// it and leaves the last of Nums, 2.
TEST_F(TmplExec, VariablesAndScopes) {
  const std::vector<Case> cases = {
      {"declare and use", "{{$x := 5}}{{$x}}", "5"},
      {"declaration prints nothing", "a{{$x := 5}}b", "ab"},
      {"assign", "{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"assign inside range reaches outside", "{{$n := 0}}{{range .Nums}}{{$n = .}}{{end}}{{$n}}",
       "2"},
      {"shadowing ends with the block", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}",
       "21"},
      {"if declaration", "{{if $p := index .People 0}}{{$p.Name}}{{end}}", "Ann"},
      {"variable field chain", "{{$p := index .People 0}}{{$p.Friend.Tags}}", "[x y]"},
      {"paren field chain", "{{(index .People 0).Friend.Age}}", "42"},
      {"template gets its own dollar",
       "{{define \"d\"}}{{$}}{{end}}{{$x := 1}}{{template \"d\" 7}}{{$}}", "7{test.Root}"},
  };
  // The last case prints the whole root record; only its start matters here.
  for (const Case& c : cases) {
    std::string got = run(c.src);
    // The wrap in std::string compares characters; two char pointers would compare addresses. In
    // the expected start, 7 is the called template's own dollar and the brace opens the caller's,
    // the root record.
    if (std::string(c.what) == "template gets its own dollar")
      EXPECT_EQ(got.substr(0, 2), "7{") << c.what;
    else
      EXPECT_EQ(got, c.want) << c.what;
  }
}

// Index 99 of Nums would fail, so the and/or rows pass only if later arguments are left
// unevaluated. Lengths count bytes: h and the two bytes of é make 3, and indexing a text gives a
// byte, 66 for B. A piped value becomes the last argument, so 3 | lt 2 means lt 2 3. print puts a
// space only between two operands that are both not texts, hence 1 2a3.
TEST_F(TmplExec, BuiltinFunctions) {
  const std::vector<Case> cases = {
      {"and stops at the first false", "{{and 1 0 (index .Nums 99)}}", "0"},
      {"and gives the last", "{{and 1 \"x\"}}", "x"},
      {"or stops at the first true", "{{or 0 \"\" 5 (index .Nums 99)}}", "5"},
      {"or gives the last", "{{or 0 .Empty}}", ""},
      {"not", "{{not 0}} {{not .Nums}}", "true false"},
      {"len", "{{len .Nums}} {{len .Counts}} {{len \"h\xc3\xa9\"}}", "3 3 3"},
      {"index list map string", "{{index .Nums 1}} {{index .Counts \"c\"}} {{index \"AB\" 1}}",
       "1 3 66"},
      {"index chain", "{{index .People 1 | printf \"%v\" | len}}", "35"},
      {"index missing key", "[{{index .Counts \"zz\"}}]", "[]"},
      {"slice", "{{slice .Nums 1}} {{slice .Nums 1 2}} {{slice \"hello\" 1 3}} {{slice .Nums}}",
       "[1 2] [1] el [3 1 2]"},
      {"eq any", "{{eq 1 2 3 1}} {{eq \"a\" \"b\"}} {{eq nil nil}} {{eq .Zero nil}}",
       "true false true false"},
      {"ne", "{{ne 1 2}} {{ne \"a\" \"a\"}}", "true false"},
      {"order", "{{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1 2}}", "true true true false"},
      {"pipeline feeds the last argument", "{{3 | lt 2}} {{\"a\" | eq \"a\"}}", "true true"},
      {"print spacing", "{{print 1 2 \"a\" 3 \"b\" \"c\" true}}", "1 2a3bctrue"},
      {"print nil", "{{print nil}}", "<nil>"},
      {"println", "{{println 1 \"a\"}}", "1 a\n"},
      {"html", "{{html \"<a href='x'>&\\\"\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;"},
      {"js", "{{js \"'a'\"}}", "\\u0027a\\u0027"},
      {"urlquery", "{{urlquery \"a b&c=d/é\"}}", "a+b%26c%3Dd%2F%C3%A9"},
  };
  check(cases);
}

// Padding counts characters, so é under %-4s gets three spaces although it has two bytes. The sign
// takes part of the width: -42 under %05d becomes -0042. A requested width of 99999999 is cut to
// 10000. Operands of the wrong type do not stop the template; they leave a marker such as
// %!d(string=x) in the output.
TEST_F(TmplExec, Printf) {
  const std::vector<Case> cases = {
      {"verbs",
       "{{printf \"%v|%s|%d|%q|%x|%X|%t|%%\" .Nums \"s\" -5 \"a\\\"b\\n\" 255 \"hi\" true}}",
       "[3 1 2]|s|-5|\"a\\\"b\\n\"|ff|6869|true|%"},
      {"width and flags",
       "{{printf \"[%5d][%-5d][%05d][%+d][% d][%6s][%-4s|][%x]\" 42 42 -42 7 7 \"ab\" \"é\" -255}}",
       "[   42][42   ][-0042][+7][ 7][    ab][é   |][-ff]"},
      {"sharp and spaced hex", "{{printf \"%#x % x\" 255 \"ab\"}}", "0xff 61 62"},
      {"precision", "{{printf \"%.2s|%.3d\" \"abc\" 7}}", "ab|007"},
      {"width is bounded", "{{printf \"%99999999d\" 1 | len}}", "10000"},
      {"wrong operand", "{{printf \"%d %t\" \"x\" 1}}", "%!d(string=x) %!t(int=1)"},
      {"missing operand", "{{printf \"%d %s\" 1}}", "1 %!s(MISSING)"},
      {"extra operands", "{{printf \"a\" 1 \"b\"}}", "a%!(EXTRA int=1, string=b)"},
      {"unknown verb and no verb", "{{printf \"%z %\" 1}}", "%!z(int=1) %!(NOVERB)"},
      {"q of invalid utf8 and int", "{{printf \"%q %q\" \"\\xff\\x00é\" 65}}",
       "\"\\xff\\x00é\" 'A'"},
  };
  check(cases);
}

// %q of an integer is a character literal: a printable code point as itself, an unprintable
// one escaped as in a quoted text, and what is no code point as U+FFFD.
TEST_F(TmplExec, PrintfQuotesAnIntegerAsACharacter) {
  // arg is spliced into the template source as written, so the template's own number parser reads
  // the hexadecimal and negative forms.
  struct QCase {
    const char* what;
    const char* arg;
    std::string want;
  };
  const std::vector<QCase> cases = {
      {"ASCII", "65", "'A'"},
      {"beyond ASCII", "9786", "'\u263a'"},
      {"two bytes", "0xe9", "'\u00e9'"},
      {"four bytes", "0x1F600", "'\U0001F600'"},
      {"the single quote", "39", "'\\''"},
      {"the double quote stands as itself", "34", "'\"'"},
      {"the backslash", "92", "'\\\\'"},
      {"C escapes", "10", "'\\n'"},
      {"bell", "7", "'\\a'"},
      {"NUL", "0", "'\\x00'"},
      {"other C0", "0x1b", "'\\x1b'"},
      {"DEL", "127", "'\\x7f'"},
      {"C1 control", "0x85", "'\\u0085'"},
      {"line separator", "0x2028", "'\\u2028'"},
      {"noncharacter above the BMP", "0x10FFFF", "'\\U0010ffff'"},
      {"no-break space is printable", "0xa0", "'\u00a0'"},
      {"the largest code point before the noncharacters", "0x10FFFD", "'\U0010FFFD'"},
      {"negative", "-1", "'\ufffd'"},
      {"lowest surrogate", "0xD800", "'\ufffd'"},
      {"highest surrogate", "0xDFFF", "'\ufffd'"},
      {"beyond U+10FFFF", "0x110000", "'\ufffd'"},
      {"most negative", "-9223372036854775808", "'\ufffd'"},
  };
  for (const QCase& c : cases)
    EXPECT_EQ(run(std::string("{{printf \"%q\" ") + c.arg + "}}"), c.want) << c.what;
  // Width counts characters; texts escape the same code points.
  EXPECT_EQ(run("{{printf \"[%5q][%-4q]\" 9786 65}}"), "[  '\u263a']['A' ]");
  EXPECT_EQ(run("{{printf \"%q\" \"\\u0085\\u2028\\u00e9'\"}}"), "\"\\u0085\\u2028\u00e9'\"");
}

// In the recursion row abc, bc and c print in turn; then slice leaves an empty text, which is
// false, and the calls end with abcbcc. A call without a pipeline gets nil as dot, not the
// caller's data.
TEST_F(TmplExec, TemplateCallsAndBlocks) {
  const std::vector<Case> cases = {
      {"call with dot", "{{define \"n\"}}<{{.Name}}>{{end}}{{template \"n\" index .People 0}}",
       "<Ann>"},
      {"call without pipeline gets nil", "{{define \"n\"}}[{{.}}]{{end}}{{template \"n\"}}", "[]"},
      {"block runs in place", "a{{block \"b\" .Nums}}{{len .}}{{end}}c", "a3c"},
      {"recursion",
       "{{define \"r\"}}{{if .}}{{.}}{{template \"r\" slice . 1}}{{end}}{{end}}"
       "{{template \"r\" \"abc\"}}",
       "abcbcc"},
  };
  check(cases);
}

// Lines count from 1 and columns from 0, so after two spaces and the opening braces on the second
// line, .Nope stands at 2:4. In 1 | .Nums the place is the failing command at column 6, not the
// start of the pipeline. Type names are the template's own: a vector of std::int64_t is []int.
// Inside a define, lines still count from the start of the file, but the quoted name is that of
// the template being executed.
TEST_F(TmplExec, ErrorsNameThePlace) {
  const std::vector<Case> cases = {
      {"unknown field", "ab\n  {{.Nope}}",
       "ab\n  ERROR template: t.html:2:4: executing \"t.html\" at <.Nope>: can't evaluate field "
       "Nope "
       "in type test.Root"},
      {"field of text", "{{.Empty.X}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <.Empty.X>: can't evaluate field X in "
       "type string"},
      {"field of nil", "{{(index .People 1).Friend.Name}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <(index .People 1).Friend.Name>: nil "
       "value has no field Name"},
      {"output before the failure stays", "x{{$v := .Nums}}{{$v.Q}}",
       "xERROR template: t.html:1:18: executing \"t.html\" at <$v.Q>: can't evaluate field Q in "
       "type []int"},
      {"index out of range", "{{index .Nums 5}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <index .Nums 5>: error calling index: "
       "index out of range: 5"},
      {"index of nil", "{{index nil 1}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <index nil 1>: error calling index: "
       "index of nil"},
      {"slice bounds", "{{slice .Nums 2 1}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <slice .Nums 2 1>: error calling "
       "slice: "
       "slice indexes out of range: 2:1"},
      {"len of int", "{{len 3}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <len 3>: error calling len: len of "
       "type int"},
      {"arity", "{{not 1 2}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <not 1 2>: wrong number of args for "
       "not: want 1 got 2"},
      {"incompatible comparison", "{{lt 1 \"a\"}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <lt 1 \"a\">: error calling lt: "
       "incompatible types for comparison: int and string"},
      {"non-comparable", "{{eq .Nums 1}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <eq .Nums 1>: error calling eq: "
       "non-comparable type []int"},
      {"argument to non-function", "{{1 | .Nums}}",
       "ERROR template: t.html:1:6: executing \"t.html\" at <.Nums>: can't give argument to "
       "non-function .Nums"},
      {"range over text", "{{range .Empty}}{{end}}",
       "ERROR template: t.html:1:8: executing \"t.html\" at <.Empty>: range can't iterate over "},
      {"printf format", "{{printf 1}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <printf 1>: error calling printf: "
       "format must be a string, not int"},
      {"undefined call", "{{template \"nope\" 1}}",
       "ERROR template: t.html:1:2: executing \"t.html\" at <template \"nope\" 1>: no such "
       "template \"nope\""},
      {"error inside a called template names it",
       "{{define \"in\\\"x\"}}\n {{.Q}}{{end}}{{template \"in\\\"x\" 1}}",
       "\n ERROR template: t.html:2:3: executing \"in\\\"x\" at <.Q>: can't evaluate field Q in "
       "type "
       "int"},
  };
  check(cases);
}

TEST_F(TmplExec, LimitsStopRunawayTemplates) {
  // Nothing in this template ends the recursion. With the default limits, the depth limit must be
  // met before the step limit for the expected message to appear.
  std::string loop = "{{define \"l\"}}{{template \"l\" .}}{{end}}{{template \"l\"}}";
  std::string got = run(loop);
  EXPECT_NE(got.find("exceeded maximum template depth (1000)"), std::string::npos) << got;
  tmpl::ExecLimits limits;
  limits.maxSteps = 100;
  // The body is empty, so the passes themselves have to count as steps; otherwise a trillion of
  // them would run.
  got = run("{{range 1000000000000}}{{end}}", limits);
  EXPECT_NE(got.find("execution step limit exceeded"), std::string::npos) << got;
}

}  // namespace
