#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/ascii.hpp"

namespace http {

// ASCII case-insensitive equality, the rule for header names and tokens.
using util::equalsIgnoreCase;

// Header fields in arrival (or insertion) order. Names compare without regard to case;
// lookups give the first field of a name, as the request log and the form reader need.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  const std::string* find(std::string_view name) const {
    for (const Field& f : fields_)
      if (equalsIgnoreCase(f.name, name)) return &f.value;
    return nullptr;
  }
  // The first value of `name`, or empty text.
  std::string_view get(std::string_view name) const {
    const std::string* v = find(name);
    return v ? std::string_view(*v) : std::string_view();
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(fields_.begin(), fields_.end(),
                      [&](const Field& f) { return equalsIgnoreCase(f.name, name); }));
  }
  void add(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value)});
  }
  // Replaces every field of that name with one field holding `value`.
  void set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
  }
  void remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.name, name); });
  }
  void clear() { fields_.clear(); }
  void reserve(std::size_t n) { fields_.reserve(n); }

  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace http
