#pragma once

// Reading the text of a template file into tokens: runs of text, and the delimiters, words,
// operands and punctuation of the actions between them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tmpl::detail {

enum class Tok : std::uint8_t {
  kText,
  kLeft,   // {{
  kRight,  // }}
  kIdent,  // a keyword, true/false/nil, or a function name
  kField,  // .Name
  kDot,
  kVar,  // $ or $name
  kDeclare,
  kAssign,
  kPipe,
  kLParen,
  kRParen,
  kComma,
  kString,
  kInt,
  kEof,
};

struct Token {
  Tok t = Tok::kEof;
  std::size_t off = 0;  // source bytes [off, end)
  std::size_t end = 0;
  bool spaceBefore = false;
  std::string val;  // text, identifier, field or variable name, decoded string
  std::int64_t num = 0;
};

// The tokens of a whole file, ending in Tok::kEof; or, when `error` is not empty, why the text
// cannot be read and the offset of the fault (`errorAt`). Trim markers and comments are
// applied here: they leave no tokens. Never throws.
struct LexResult {
  std::vector<Token> tokens;
  std::string error;
  std::size_t errorAt = 0;
};
LexResult lex(std::string_view src);

}  // namespace tmpl::detail
