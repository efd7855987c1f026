#pragma once

#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace web {

// The value of a list-valued request field: every line named `name` (any case), in order,
// joined with ", ", since several lines of such a field mean the same as one comma-joined
// line. Lines with an empty value add no element; no line, or only empty ones, give empty
// text. One line gives its value unchanged.
std::string fieldList(const http::Headers& headers, std::string_view name);

}  // namespace web
