#include "tmpl/escape.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "tmpl/escapers.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

namespace {

// The printed text of a value: a view of its bytes for a text, else printed into `buf`.
std::string_view textOf(std::string& buf, const Value& v) {
  if (v.kind() == Kind::kString) return v.asString();
  v.print(buf);
  return buf;
}

void applyTextStep(std::string& out, EscaperId id, std::string_view s) {
  switch (id) {
    case EscaperId::kHtmlText:
      return escapeHtmlText(out, s);
    case EscaperId::kHtmlAttr:
      return escapeHtmlAttr(out, s);
    case EscaperId::kHtmlAttrUnquoted:
      return escapeHtmlAttrUnquoted(out, s);
    case EscaperId::kHtmlAttrName:
      return filterHtmlAttrName(out, s);
    case EscaperId::kUrlScheme:
      return filterUrlScheme(out, s);
    case EscaperId::kUrlNormalize:
      return normalizeUrl(out, s);
    case EscaperId::kUrlPart:
      return escapeUrlPart(out, s);
    case EscaperId::kJsValue:
      return escapeJsValue(out, Value::ofString(s));
    case EscaperId::kJsString:
      return escapeJsString(out, s);
    case EscaperId::kJsRegexp:
      return escapeJsRegexp(out, s);
    case EscaperId::kCssValue:
      return filterCssValue(out, s);
    case EscaperId::kCssString:
      return escapeCssString(out, s);
    case EscaperId::kElide:
      return;
    case EscaperId::kHtmlAttrOpenQuote:
      out.push_back('"');
      return escapeHtmlAttr(out, s);
  }
}

// A chain holds only the steps above; anything else (a damaged tree) prints nothing rather
// than the value unescaped.
bool known(EscaperId id) { return id <= EscaperId::kHtmlAttrOpenQuote; }

}  // namespace

void applyEscapers(std::string& out, std::span<const EscaperId> chain, const Value& v) {
  if (chain.empty()) {
    v.print(out);
    return;
  }
  if (chain.size() == 1) {
    // Most actions have one step: it writes straight to `out`, and an integer is printed
    // on the stack, so that nothing is buffered.
    const EscaperId step = chain[0];
    if (!known(step)) return;
    if (step == EscaperId::kJsValue) return escapeJsValue(out, v);
    switch (v.kind()) {
      case Kind::kString:
        // Element text and quoted attributes are most of what a page prints.
        if (step == EscaperId::kHtmlText || step == EscaperId::kHtmlAttr)
          return escapeHtmlText(out, v.asString());
        return applyTextStep(out, step, v.asString());
      case Kind::kInt: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
        const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
        // Digits and '-' pass every step but these unchanged.
        if (step != EscaperId::kJsRegexp && step != EscaperId::kElide &&
            step != EscaperId::kHtmlAttrOpenQuote)
          return out.append(digits), void();
        return applyTextStep(out, step, digits);
      }
      case Kind::kNil:
        return applyTextStep(out, step, std::string_view());
      default:
        break;
    }
  }
  for (EscaperId id : chain)
    if (!known(id) || id == EscaperId::kElide) return;
  // Two buffers per thread carry the text between steps, so that a chain allocates nothing
  // once they have grown; no step calls back into this function.
  thread_local std::string bufs[2];
  std::string* cur = &bufs[0];
  std::string* next = &bufs[1];
  cur->clear();
  std::string_view text;
  std::size_t step = 0;
  if (chain[0] == EscaperId::kJsValue) {
    if (chain.size() == 1) return escapeJsValue(out, v);
    escapeJsValue(*cur, v);
    text = *cur;
    step = 1;
  } else {
    text = textOf(*cur, v);
  }
  for (; step < chain.size(); ++step) {
    const EscaperId id = chain[step];
    if (step + 1 == chain.size()) return applyTextStep(out, id, text);
    next->clear();
    applyTextStep(*next, id, text);
    std::swap(cur, next);
    text = *cur;
  }
}

}  // namespace tmpl
