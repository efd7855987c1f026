// Arbitrary data texts printed by a fixed set of templates in every context: the markup the
// templates write stays the only markup. Element text gets no "<" from the data, a script
// no "</script", and no tag a quote or angle bracket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tmpl/set.hpp"
#include "tmpl/value.hpp"

namespace {

constexpr std::string_view kTemplates =
    "{{define \"text\"}}<p>{{.}}</p>{{end}}"
    "{{define \"rcdata\"}}<textarea>{{.}}</textarea>{{end}}"
    "{{define \"attrs\"}}<a title=\"{{.}}\" class='{{.}}' id={{.}} {{.}}=\"x\" "
    "href=\"{{.}}\" data-q=\"/x?q={{.}}\" onclick=\"f({{.}}, '{{.}}')\" "
    "style=\"color: {{.}}\">x</a>{{end}}"
    "{{define \"script\"}}<script>var a = {{.}}; var b = \"{{.}}\"; var c = '{{.}}'; "
    "var d = /{{.}}/; // {{.}}\n/* {{.}} */ var e = a / {{.}};</script>{{end}}"
    "{{define \"style\"}}<style>p { color: {{.}}; font-family: \"{{.}}\"; "
    "background: url({{.}}) }</style>{{end}}";

tmpl::Set* set() {
  static tmpl::Set* s = [] {
    tmpl::SetResult r = tmpl::parseString("fuzz.html", kTemplates);
    if (r.error) std::abort();
    return r.set.release();
  }();
  return s;
}

std::string lowerAscii(std::string_view s) {
  std::string l(s);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return l;
}

std::string render(std::string_view name, std::string_view data) {
  std::string out;
  if (set()->execute(out, name, tmpl::Value::ofString(data))) std::abort();
  return out;
}

// Counts the occurrences of `needle` in `hay`.
std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t i = hay.find(needle); i != std::string_view::npos; i = hay.find(needle, i + 1))
    ++n;
  return n;
}

// The markup characters (and closing tags) each template writes for a harmless value; a
// value of any content must leave exactly these. An empty value counts apart: it may print
// "" to keep an unquoted attribute value in place.
struct Counts {
  std::size_t n[6];
  bool operator==(const Counts&) const = default;
};

constexpr std::string_view kNeedles[6] = {"<", ">", "\"", "'", "</script", "</style"};
constexpr std::string_view kNames[] = {"text", "rcdata", "attrs", "script", "style"};

Counts countsOf(std::string_view out) {
  const std::string lower = lowerAscii(out);
  Counts c{};
  for (std::size_t i = 0; i < 6; ++i) c.n[i] = count(lower, kNeedles[i]);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto baseline = [] {
    std::array<std::array<Counts, 2>, std::size(kNames)> b{};
    for (std::size_t t = 0; t < std::size(kNames); ++t) {
      b[t][0] = countsOf(render(kNames[t], "x"));
      b[t][1] = countsOf(render(kNames[t], ""));
    }
    return b;
  }();
  for (std::size_t t = 0; t < std::size(kNames); ++t)
    if (!(countsOf(render(kNames[t], input)) == baseline[t][input.empty()])) std::abort();
  return 0;
}
