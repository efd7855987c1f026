#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

// Maps file extensions (".css") to content types. Each entry is kept under its extension as
// written and under the extension in lower case; a lookup tries the first, then the second.
class MimeTable {
 public:
  // The content type for `ext` (with its dot), exactly as written, else in lower case.
  std::optional<std::string_view> lookup(std::string_view ext) const;
  bool contains(std::string_view ext) const { return exact_.contains(std::string(ext)); }
  // Stores `type` under `ext` as written and under `ext` in lower case, replacing both.
  void set(std::string_view ext, std::string type);

 private:
  std::unordered_map<std::string, std::string> exact_;
  std::unordered_map<std::string, std::string> lower_;
};

// Where the server looks for the host's MIME files, in order.
inline constexpr std::string_view kGlobs2Files[] = {"/usr/local/share/mime/globs2",
                                                    "/usr/share/mime/globs2"};
inline constexpr std::string_view kMimeTypesFiles[] = {"/etc/mime.types", "/etc/apache2/mime.types",
                                                       "/etc/apache/mime.types",
                                                       "/etc/httpd/conf/mime.types"};

// Builds a table from the built-in rows and the host files: the first of `globs2Files` that
// opens is read (lines "weight:type:*.ext", an extension already present keeps its type) and
// nothing else is; only when none opens, every `mimeTypesFiles` entry that opens is read in
// order (lines "type ext ext ...", later entries win). Types that do not parse as media types
// are skipped; a "text/" type without a charset gets "; charset=utf-8".
MimeTable buildMimeTable(std::span<const std::string_view> globs2Files,
                         std::span<const std::string_view> mimeTypesFiles);

// The server's table, built from the fixed host paths on first use; only read afterwards.
const MimeTable& mimeTable();

// The extension of a base name: from its last "." on, or empty text when it has none.
std::string_view extensionOf(std::string_view baseName);

// Checks `text` as a media type: type "/" subtype, then ";"-separated name=value parameters
// (value a token or a quoted string). Gives the form to store: for a "text/" type without a
// charset parameter, type and subtype in lower case, the other parameters, and
// "; charset=utf-8"; otherwise `text` unchanged. Nothing when it does not parse.
std::optional<std::string> storedMediaType(std::string_view text);

}  // namespace web
