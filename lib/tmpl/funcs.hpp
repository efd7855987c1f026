#pragma once

// The formatting built-ins (print, println, printf) and the quoting
// that error messages share with printf's %q.

#include <cstddef>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl::detail {

// Appends `s` in double quotes with backslash escapes for quotes, backslashes, control
// characters (C0, DEL, C1), U+2028, U+2029, noncharacters and bytes that are not valid
// UTF-8; printf's %q of an integer escapes its character the same way.
void quoteTo(std::string& out, std::string_view s);

// print: the operands' printed forms, with a space between two operands when neither is a
// text. println: a space between every two operands and a line break at the end. A nil
// operand prints as "<nil>".
void printTo(std::string& out, const Value* args, std::size_t n);
void printlnTo(std::string& out, const Value* args, std::size_t n);

// printf with the verbs %v %s %d %q %x %X %t %%, a width and the flags - + 0 space #.
// A verb that does not fit its operand prints "%!d(string=x)"; a missing operand
// "%!d(MISSING)"; operands left over "%!(EXTRA int=1)".
void printfTo(std::string& out, std::string_view format, const Value* args, std::size_t n);

}  // namespace tmpl::detail
