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

bool knownId(int id) {
  return id >= escaperInt(EscaperId::kHtmlText) && id <= escaperInt(EscaperId::kHtmlAttrOpenQuote);
}

}  // namespace

void applyEscapers(std::string& out, std::span<const int> ids, const Value& v) {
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
    if (ids.size() == 1) return escapeJsValue(out, v);
    escapeJsValue(*cur, v);
    text = *cur;
    step = 1;
  } else {
    text = textOf(*cur, v);
  }
  for (; step < ids.size(); ++step) {
    const auto id = static_cast<EscaperId>(ids[step]);
    if (step + 1 == ids.size()) return applyTextStep(out, id, text);
    next->clear();
    applyTextStep(*next, id, text);
    std::swap(cur, next);
    text = *cur;
  }
}

}  // namespace tmpl
