#pragma once

#include <cstddef>
#include <string>

namespace http::detail {

// The stack trace of the thread's most recent throw, one frame a line, cut at `limit` bytes.
// Every throw in the process records its frames (a few microseconds), so that a handler's
// fault can be logged with the stack where it happened rather than where it was caught; when
// nothing was recorded, the caller's own stack is given.
std::string lastThrowTrace(std::size_t limit);

}  // namespace http::detail
