#pragma once

#include <cstddef>
#include <string>
#include <typeinfo>

namespace http::detail {

// The stack trace of the thread's most recent throw, one frame a line, cut at `limit` bytes.
// Every throw in the process records its frames (a few microseconds), so that a handler's
// fault can be logged with the stack where it happened rather than where it was caught; when
// nothing was recorded, the caller's own stack is given.
std::string lastThrowTrace(std::size_t limit);

// The C++ runtime's entry point of a throw expression. This library defines one in front of
// it, which records the frames and hands the throw on to the runtime's own.
using CxaThrow = void (*)(void* object, std::type_info* type, void (*destroy)(void*));

// Resolves `name` in `handle` as dlsym does.
using SymbolLookup = void* (*)(void* handle, const char* name);

// The runtime's own __cxa_throw: the next definition after this library's in the search order,
// else the first one in it (for this library loaded after the runtime); never `self`, the
// one in front. Null when neither lookup gives another.
CxaThrow findRuntimeThrow(SymbolLookup lookup, CxaThrow self);

}  // namespace http::detail
