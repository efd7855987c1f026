#pragma once

// The formatting built-ins (print, println, printf).

#include <cstddef>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl::detail {

// print: the operands' printed forms, with a space between two operands when neither is a
// text. println: a space between every two operands and a line break at the end. A nil
// operand prints as "<nil>".
void printTo(std::string& out, const Value* args, std::size_t n);
void printlnTo(std::string& out, const Value* args, std::size_t n);

// printf with the verbs %v %s %d %q %x %X %t %%, a width and the flags - + 0 space #. %q
// quotes a text as util::appendQuoted does, and an integer as a character literal.
// A verb that does not fit its operand prints "%!d(string=x)"; a missing operand
// "%!d(MISSING)"; operands left over "%!(EXTRA int=1)".
void printfTo(std::string& out, std::string_view format, const Value* args, std::size_t n);

}  // namespace tmpl::detail
