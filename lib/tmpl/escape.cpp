#include "tmpl/escape.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "tmpl/escapers.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

namespace {

// The printed text of a value: a view of its bytes for a text, else printed into `buf`.
std::string_view textOf(const Value& v, std::string& buf) {
  if (v.kind() == Kind::kString) return v.asString();
  v.print(buf);
  return buf;
}

void applyTextStep(EscaperId id, std::string_view s, std::string& out) {
  switch (id) {
    case EscaperId::kHtmlText:
      return escapeHtmlText(s, out);
    case EscaperId::kHtmlAttr:
      return escapeHtmlAttr(s, out);
    case EscaperId::kHtmlAttrUnquoted:
      return escapeHtmlAttrUnquoted(s, out);
    case EscaperId::kHtmlAttrName:
      return filterHtmlAttrName(s, out);
    case EscaperId::kUrlScheme:
      return filterUrlScheme(s, out);
    case EscaperId::kUrlNormalize:
      return normalizeUrl(s, out);
    case EscaperId::kUrlPart:
      return escapeUrlPart(s, out);
    case EscaperId::kJsValue:
      return escapeJsValue(Value::ofString(s), out);
    case EscaperId::kJsString:
      return escapeJsString(s, out);
    case EscaperId::kJsRegexp:
      return escapeJsRegexp(s, out);
    case EscaperId::kCssValue:
      return filterCssValue(s, out);
    case EscaperId::kCssString:
      return escapeCssString(s, out);
    case EscaperId::kElide:
      return;
    case EscaperId::kHtmlAttrOpenQuote:
      out.push_back('"');
      return escapeHtmlAttr(s, out);
  }
}

bool knownId(int id) {
  return id >= escaperInt(EscaperId::kHtmlText) && id <= escaperInt(EscaperId::kHtmlAttrOpenQuote);
}

}  // namespace

void applyEscapers(std::span<const int> ids, const Value& v, std::string& out) {
  if (ids.empty()) {
    v.print(out);
    return;
  }
  if (ids.size() == 1) {
    // Most actions have one step: it writes straight to `out`, and an integer is printed
    // on the stack, so that nothing is buffered.
    const int id = ids[0];
    if (!knownId(id)) return;
    const auto step = static_cast<EscaperId>(id);
    if (step == EscaperId::kJsValue) return escapeJsValue(v, out);
    switch (v.kind()) {
      case Kind::kString:
        // Element text and quoted attributes are most of what a page prints.
        if (step == EscaperId::kHtmlText || step == EscaperId::kHtmlAttr)
          return escapeHtmlText(v.asString(), out);
        return applyTextStep(step, v.asString(), out);
      case Kind::kInt: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
        const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
        // Digits and '-' pass every step but these unchanged.
        if (step != EscaperId::kJsRegexp && step != EscaperId::kElide &&
            step != EscaperId::kHtmlAttrOpenQuote)
          return out.append(digits), void();
        return applyTextStep(step, digits, out);
      }
      case Kind::kNil:
        return applyTextStep(step, std::string_view(), out);
      default:
        break;
    }
  }
  for (int id : ids)
    if (!knownId(id) || id == escaperInt(EscaperId::kElide)) return;
  // Two buffers per thread carry the text between steps, so that a chain allocates nothing
  // once they have grown; no step calls back into this function.
  thread_local std::string bufs[2];
  std::string* cur = &bufs[0];
  std::string* next = &bufs[1];
  cur->clear();
  std::string_view text;
  const auto first = static_cast<EscaperId>(ids[0]);
  std::size_t step = 0;
  if (first == EscaperId::kJsValue) {
    if (ids.size() == 1) return escapeJsValue(v, out);
    escapeJsValue(v, *cur);
    text = *cur;
    step = 1;
  } else {
    text = textOf(v, *cur);
  }
  for (; step < ids.size(); ++step) {
    const auto id = static_cast<EscaperId>(ids[step]);
    if (step + 1 == ids.size()) return applyTextStep(id, text, out);
    next->clear();
    applyTextStep(id, text, *next);
    std::swap(cur, next);
    text = *cur;
  }
}

}  // namespace tmpl
