#pragma once

#include <string_view>

namespace http {

// The standard reason phrase of a status code ("Not Found" for 404); empty for a code
// without one.
std::string_view reasonPhrase(int status);

// Whether an answer of this status may carry a body (not 1xx, 204 or 304).
inline bool statusAllowsBody(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

}  // namespace http
