/*
 * Cleans, splits and decodes slash-separated names as plain text. For a static path,
 * staticFileName cleans the decoded name first and tests the result, so the checks see the same
 * string that it returns. Percent-decoding is a separate step that has to come before it, since
 * the checks look at bytes and not at escapes.
 */
#include "web/path_clean.hpp"

#include <vector>

#include "util/percent.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace web {

std::string cleanPath(std::string_view name) {
  const bool rooted = !name.empty() && name.front() == '/';
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view elem = name.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // In "a/../../b" the first ".." takes "a" away; the second finds nothing to remove and is
      // kept, giving "../b". In "/../b" it is dropped instead, giving "/b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  if (result.empty()) result = ".";
  return result;
}

std::string_view baseName(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

Unescaped unescapePath(std::string_view raw) {
  Unescaped result;
  std::string out;
  std::size_t badAt = 0;
  if (util::percentDecodePath(raw, out, badAt))
    result.value = std::move(out);
  else
    result.badEscape = std::string(raw.substr(badAt, 3));
  return result;
}

std::string unescapeErrorText(std::string_view badEscape) {
  std::string text = "failed to unescape path variable: invalid URL escape ";
  util::appendQuoted(text, badEscape);
  return text;
}

std::optional<std::string> staticFileName(std::string_view decoded) {
  if (!decoded.empty() && decoded.front() == '/') decoded.remove_prefix(1);
  // The cleaned name is what is looked up, so it is the one checked: an element that
  // cleaning removed cannot refuse it.
  std::string name = cleanPath(decoded);
  if (!validUtf8(name) || name.find('\0') != std::string::npos) return std::nullopt;
  // One leading "/" is already gone, so a name still rooted here came from input such as "//x".
  // Calling front() needs a non-empty name, which holds because cleanPath turns an empty result
  // into ".".
  if (name.front() == '/') return std::nullopt;
  // After cleaning, a ".." can only be a leading element.
  if (name == ".." || name.starts_with("../")) return std::nullopt;
  return name;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    std::size_t n = util::utf8Sequence(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace web
