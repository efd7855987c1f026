#include "tmpl/stack.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tmpl/set.hpp"

namespace {

// A type that contains itself, so its values nest as deep as the data goes.
struct Link {
  std::string Name;
  std::vector<Link> Kids;
};

}  // namespace

template <>
struct tmpl::Record<Link> {
  static constexpr std::string_view name = "test.Link";
  static constexpr auto fields =
      std::tuple{tmpl::field("Name", &Link::Name), tmpl::field("Kids", &Link::Kids)};
};

namespace {

struct Thread {
  const char* what;
  std::size_t stackBytes;  // 0: the default size; kMainThread: the test's own thread
};
constexpr std::size_t kMainThread = ~std::size_t{0};
const Thread kThreads[] = {
    {"256 KiB thread", 256 * 1024}, {"default thread", 0}, {"main thread", kMainThread}};

// Runs `fn` on a thread of that kind and waits for it.
void runOn(const Thread& t, std::function<void()> fn) {
  if (t.stackBytes == kMainThread) return fn();
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  if (t.stackBytes) {
    ASSERT_EQ(pthread_attr_setstacksize(&attr, t.stackBytes), 0);
  }
  pthread_t id;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&id, &attr, run, &fn), 0);
  pthread_join(id, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `n` nested {{if}} around `inner`.
std::string nestedIfs(int n, const std::string& inner) {
  return repeat("{{if .}}", n) + inner + repeat("{{end}}", n);
}

// A template "main" that calls "r" with 1, and "r" made of `body`.
std::string recursion(const std::string& body) {
  return "{{define \"main\"}}{{template \"r\" 1}}{{end}}{{define \"r\"}}" + body + "{{end}}";
}

// Renders "main" with `data` (preparation included); "ERROR text" on failure.
std::string render(tmpl::Set& set, const tmpl::Value& data) {
  std::string out;
  tmpl::Error err = set.execute(out, "main", data);
  if (err) return "ERROR " + err.text();
  return out;
}

// Parses `src` on this thread, as start-up does, then prepares and renders it on `t`, as a
// first render on an I/O thread does.
std::string renderOn(const Thread& t, const std::string& src,
                     const tmpl::Value& data = tmpl::Value::ofInt(1)) {
  tmpl::SetResult r = tmpl::parseString("t.html", src);
  if (r.error) return "PARSE " + r.error.text();
  std::string got;
  runOn(t, [&] { got = render(*r.set, data); });
  return got;
}

// Templates that nest deeply in each level stop with the depth error on any thread, before
// they use up its stack (which would end the process).
TEST(TmplStack, DeepNestingFailsTheRenderNotTheProcess) {
  struct Case {
    const char* what;
    std::string src;
  };
  const std::vector<Case> cases = {
      {"recursion with 15 nested ifs a level", recursion(nestedIfs(15, "{{template \"r\" .}}"))},
      {"recursion with 190 nested ifs a level", recursion(nestedIfs(190, "{{template \"r\" .}}"))},
      {"recursion inside range and with",
       recursion(repeat("{{range 1}}{{with 1}}", 40) + "{{template \"r\" 1}}" +
                 repeat("{{end}}", 80))},
      {"recursion at the end of an else-if chain",
       recursion("{{if not .}}" + repeat("{{else if not .}}", 150) +
                 "{{else}}{{template \"r\" .}}{{end}}")},
      {"deep parentheses at every level of a recursion",
       recursion("{{" + repeat("print (", 190) + "1" + repeat(")", 190) +
                 "}}{{template \"r\" .}}")},
      {"plain recursion", recursion("{{template \"r\" .}}")},
  };
  for (const Thread& t : kThreads) {
    for (const Case& c : cases) {
      std::string got = renderOn(t, c.src);
      EXPECT_EQ(got.rfind("ERROR template: ", 0), 0u) << t.what << ", " << c.what;
      EXPECT_NE(got.find("exceeded maximum template depth"), std::string::npos)
          << t.what << ", " << c.what << ": " << got.substr(0, 300);
    }
  }
}

// Printing a value (as text or as JSON in a script) needs stack of its own, bounded by the
// depth at which both cut deep data; the reserve holds it at the deepest point of a render.
TEST(TmplStack, DeepDataPrintedAtTheDeepestPoint) {
  Link deep{"n", {}};
  Link* at = &deep;
  for (int i = 1; i < 100; ++i) at = &at->Kids.emplace_back(Link{"n", {}});
  const tmpl::Value data = tmpl::valueOf(deep);
  struct Case {
    const char* what;
    std::string src;
  };
  const std::vector<Case> cases = {
      {"as text",
       "{{define \"main\"}}{{template \"r\" .}}{{end}}"
       "{{define \"r\"}}" +
           nestedIfs(5, "{{.}}{{template \"r\" .}}") + "{{end}}"},
      {"as JSON",
       "{{define \"main\"}}<script>{{template \"r\" .}}</script>{{end}}"
       "{{define \"r\"}}" +
           nestedIfs(5, "var x = {{.}};{{template \"r\" .}}") + "{{end}}"},
      {"through printf",
       "{{define \"main\"}}{{template \"r\" .}}{{end}}"
       "{{define \"r\"}}" +
           nestedIfs(5, "{{printf \"%v%s\" . .}}{{template \"r\" .}}") + "{{end}}"},
  };
  for (const Thread& t : kThreads) {
    for (const Case& c : cases) {
      std::string got = renderOn(t, c.src, data);
      EXPECT_NE(got.find("exceeded maximum template depth"), std::string::npos)
          << t.what << ", " << c.what << ": " << got.substr(0, 300);
    }
  }
}

// The escaping analysis follows every call into a copy of the callee made for its context: a
// chain of deeply nested templates fails the preparation instead of using up the stack.
TEST(TmplStack, DeepPreparationFailsTheRenderNotTheProcess) {
  std::string src = "{{define \"main\"}}{{template \"t0\" .}}{{end}}";
  for (int i = 0; i < 200; ++i)
    src += "{{define \"t" + std::to_string(i) + "\"}}" +
           nestedIfs(190, "{{template \"t" + std::to_string(i + 1) + "\" .}}") + "{{end}}";
  for (const Thread& t : kThreads) {
    std::string got = renderOn(t, src);
    EXPECT_NE(got.find("exceeded maximum template depth (out of stack)"), std::string::npos)
        << t.what << ": " << got.substr(0, 300);
  }
}

// The bound leaves ordinary depths alone: a recursion through nested structures renders in
// full on the small thread, and up to the call limit on a default stack.
TEST(TmplStack, OrdinaryDepthsStillRender) {
  // "r" prints the length of its text and calls itself with the text one shorter.
  const std::string src = "{{define \"main\"}}{{template \"r\" \"" + std::string(20, 'x') +
                          "\"}}{{end}}{{define \"r\"}}" +
                          nestedIfs(3, "{{len .}},{{template \"r\" slice . 1}}") + "{{end}}";
  for (const Thread& t : kThreads) {
    EXPECT_EQ(renderOn(t, src), "20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,") << t.what;
  }
  // 999 calls deep, the most the call limit allows, on a default stack.
  const std::string deep =
      "{{define \"main\"}}{{template \"r\" \"" + std::string(998, 'x') +
      "\"}}{{end}}{{define \"r\"}}{{if .}}{{template \"r\" slice . 1}}{{else}}bottom{{end}}{{end}}";
  for (const Thread& t : kThreads) {
    if (t.stackBytes == 256 * 1024) continue;
    EXPECT_EQ(renderOn(t, deep), "bottom") << t.what;
  }
}

// Parsing refuses nesting beyond its bound, and nesting its thread cannot hold, with a parse
// error; the default and main threads hold the whole bound.
TEST(TmplStack, ParsingDeepNestingNeverCrashes) {
  struct Case {
    const char* what;
    int depth;
    std::string src;
  };
  std::vector<Case> cases;
  for (int depth : {199, 201}) {
    cases.push_back({"ifs", depth, nestedIfs(depth, "x")});
    cases.push_back(
        {"parentheses", depth, "{{" + repeat("print (", depth) + "1" + repeat(")", depth) + "}}"});
  }
  for (const Thread& t : kThreads) {
    for (const Case& c : cases) {
      std::string error;
      runOn(t, [&] { error = tmpl::parseString("t.html", c.src).error.text(); });
      const std::string refused = "template: t.html:1: nesting too deep";
      if (c.depth > 200)
        EXPECT_EQ(error, refused) << t.what << ", " << c.what;
      else if (t.stackBytes == 256 * 1024)
        EXPECT_TRUE(error.empty() || error == refused) << t.what << ", " << c.what << ": " << error;
      else
        EXPECT_EQ(error, "") << t.what << ", " << c.what;
    }
  }
}

}  // namespace
