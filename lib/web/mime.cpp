/*
 * Maps file extensions to content types and checks the types that host files bring in.
 * buildMimeTable starts from the built-in rows and then reads host files line by line; each line
 * reader splits its line, passes the type through storedMediaType and stores the result with set.
 * mimeTable builds the shared table once and returns the same object from then on. lookup returns
 * views into the table's own strings, so a later set for the same extension can invalidate them.
 */
#include "web/mime.hpp"

#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "util/ascii.hpp"
#include "util/token.hpp"
#include "web/header_params.hpp"

namespace web {

namespace detail {
namespace {

// These rows are stored without passing storedMediaType, so a text/ type must already carry its
// charset here. They go in first: a globs2 file cannot change them, while a mime.types file can.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// Host files are line based; a line longer than this ends the reading of that file.
constexpr std::size_t kMaxLine = 64 * 1024;

// Consumes an HTTP token at the front of `s`; empty when there is none.
std::string_view takeToken(std::string_view& s) { return takeWhile(s, util::isTokenChar); }

// Calls `line` for each line of the file at `path`; false when it cannot be opened.
template <class F>
bool forEachLine(std::string_view path, F&& line) {
  std::ifstream in{std::string(path)};
  if (!in.is_open()) return false;
  std::string text;
  while (std::getline(in, text)) {
    // Leaving the loop here still returns true, so a globs2 file cut short this way counts as
    // opened and keeps the mime.types files from being read.
    if (text.size() > kMaxLine) break;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // The view points into text, which the next getline overwrites, so the callback must copy what
    // it keeps.
    line(std::string_view(text));
  }
  return true;
}

void readGlobs2Line(std::string_view line, MimeTable& table) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (true) {
    std::size_t j = line.find(':', i);
    fields.push_back(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (fields.size() < 3 || fields[0].empty() || fields[0].front() == '#') return;
  std::string_view pattern = fields[2];
  // Only a plain suffix can serve as an extension, so further wildcards are refused; the search
  // starts at 1 to pass over the leading star. The size test asks for at least one byte after
  // "*.".
  if (pattern.size() < 3 || !pattern.starts_with("*.") ||
      pattern.find_first_of("?*[", 1) != std::string_view::npos)
    return;
  std::string_view ext = pattern.substr(1);
  // Compares the exact spelling. After a line for "*.foo", one for "*.FOO" still gets its own
  // entry and takes over the lower-case one, yet lookup(".foo") keeps the first type because
  // exact_ is tried first.
  if (table.contains(ext)) return;
  std::optional<std::string> type = storedMediaType(fields[1]);
  if (!type) return;
  table.set(ext, std::move(*type));
}

void readMimeTypesLine(std::string_view line, MimeTable& table) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && util::isAsciiSpace(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !util::isAsciiSpace(line[j])) ++j;
    if (j > i) fields.push_back(line.substr(i, j - i));
    i = j;
  }
  // Collected fields are never empty, so front() is valid. A type with no extension after it adds
  // nothing.
  if (fields.size() < 2 || fields[0].front() == '#') return;
  std::optional<std::string> type = storedMediaType(fields[0]);
  if (!type) return;
  for (std::size_t k = 1; k < fields.size(); ++k) {
    // A comment may also follow the extensions on the same line.
    if (fields[k].front() == '#') break;
    table.set("." + std::string(fields[k]), *type);
  }
}

}  // namespace
}  // namespace detail

std::optional<std::string_view> MimeTable::lookup(std::string_view ext) const {
  if (ext.empty()) return std::nullopt;
  if (auto it = exact_.find(std::string(ext)); it != exact_.end()) return it->second;
  if (auto it = lower_.find(util::toLowerAscii(ext)); it != lower_.end()) return it->second;
  return std::nullopt;
}

void MimeTable::set(std::string_view ext, std::string type) {
  // Copied here and moved on the next line; in the other order this would copy from a moved-from
  // string.
  lower_[util::toLowerAscii(ext)] = type;
  exact_[std::string(ext)] = std::move(type);
}

std::optional<std::string> storedMediaType(std::string_view text) {
  std::string_view s = util::trimBlanks(text);
  std::string_view type = detail::takeToken(s);
  if (type.empty() || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  std::string_view subtype = detail::takeToken(s);
  if (subtype.empty()) return std::nullopt;

  std::vector<std::pair<std::string, std::string_view>> params;  // lower-case name, raw value
  while (true) {
    s = util::trimBlanks(s);
    if (s.empty()) break;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    s = util::trimBlanks(s);
    if (s.empty()) break;  // a trailing ";" is tolerated
    std::string name = util::toLowerAscii(detail::takeToken(s));
    if (name.empty() || s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    // takeQuoted keeps the quotes, so the value can be written back just as it was given, and an
    // empty quoted value, two bytes long, passes the test below.
    std::string_view value = !s.empty() && s.front() == '"' ? takeQuoted(s) : detail::takeToken(s);
    if (value.empty()) return std::nullopt;
    for (const auto& p : params)
      if (p.first == name) return std::nullopt;  // a repeated parameter is ambiguous
    params.emplace_back(std::move(name), value);
  }

  // Only a type written as "text/" gets the charset; "TEXT/plain" is stored as written.
  if (!text.starts_with("text/")) return std::string(text);
  std::string lowerType = util::toLowerAscii(type);
  for (const auto& p : params)
    if (p.first == "charset") return std::string(text);
  // For example, text/X-Foo; Format=flowed is stored as text/x-foo; format=flowed; charset=utf-8.
  std::string stored = lowerType + "/" + util::toLowerAscii(subtype);
  for (const auto& [name, value] : params) stored += "; " + name + "=" + std::string(value);
  stored += "; charset=utf-8";
  return stored;
}

MimeTable buildMimeTable(std::span<const std::string_view> globs2Files,
                         std::span<const std::string_view> mimeTypesFiles) {
  MimeTable table;
  for (const auto& [ext, type] : detail::kBuiltinTypes) table.set(ext, std::string(type));
  for (std::string_view path : globs2Files) {
    // The first file that opens settles the table, even when none of its lines adds an entry.
    if (detail::forEachLine(path,
                            [&](std::string_view line) { detail::readGlobs2Line(line, table); }))
      return table;
  }
  for (std::string_view path : mimeTypesFiles)
    detail::forEachLine(path,
                        [&](std::string_view line) { detail::readMimeTypesLine(line, table); });
  return table;
}

const MimeTable& mimeTable() {
  static std::once_flag once;
  static MimeTable* table = nullptr;
  // Threads that arrive during the first build wait for it to end. The table is never freed, so
  // references to it stay valid while static objects are destroyed at exit.
  std::call_once(once,
                 [] { table = new MimeTable(buildMimeTable(kGlobs2Files, kMimeTypesFiles)); });
  return *table;
}

std::string_view extensionOf(std::string_view baseName) {
  std::size_t dot = baseName.rfind('.');
  if (dot == std::string_view::npos) return {};
  // "a.tar.gz" gives ".gz", ".profile" gives all of itself and "name." gives ".".
  return baseName.substr(dot);
}

}  // namespace web
