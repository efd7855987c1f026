#pragma once

#include <string>
#include <utility>

namespace tmpl {

// The outcome of parsing a set or executing a template: empty for success, else a text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)), set_(true) {}

  explicit operator bool() const { return set_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool set_ = false;
};

}  // namespace tmpl
