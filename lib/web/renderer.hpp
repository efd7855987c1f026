#pragma once

#include <string>
#include <string_view>

#include "web/error.hpp"

namespace tmpl {
class Value;
}

namespace web {

class Context;

// The framework's renderer: executes template `name` with `data` into `out`, an empty buffer.
// Context::render calls it on the connection's event loop or, for a render expected to be
// long, on the App's worker pool while the handler waits; so it may be called from several
// threads at once, and must not do I/O through `c`.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual Error Render(std::string& out, std::string_view name, const tmpl::Value& data,
                       Context& c) = 0;
};

}  // namespace web
