#pragma once

#include <string>
#include <string_view>

#include "web/error.hpp"

namespace tmpl {
class Value;
}

namespace web {

class Context;

// The framework's renderer: executes template `name` with `data` into `out`, a fresh buffer.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual Error Render(std::string& out, std::string_view name, const tmpl::Value& data,
                       Context& c) = 0;
};

}  // namespace web
