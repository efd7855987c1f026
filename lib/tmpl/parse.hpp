#pragma once

// Parsing one template file into its named templates.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/ast.hpp"

namespace tmpl {

// The templates of one file, or the reason it does not parse.
struct ParsedFile {
  // The file's top-level template (named by `fileName`) first, then every {{define}} and
  // {{block}} in the order they appear; a name repeated in the file appears once (the
  // definition with content wins; two with content are an error).
  std::vector<std::unique_ptr<Tree>> trees;
  // Empty on success, else "template: FILE:LINE: DESCRIPTION".
  std::string error;
};

// Parses `text`, the content of the file whose base name is `fileName`. Never throws.
ParsedFile parseFile(std::string_view fileName, std::string_view text);

}  // namespace tmpl
