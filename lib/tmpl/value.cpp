/*
 * Implements the parts of Value that need not be inline: construction, truth, access by key or
 * name, and printing. Each operation switches on the kind; lists, maps and records go through the
 * type's TypeOps table, and printing recurses through it with a depth count.
 */
#include "tmpl/value.hpp"

#include <charconv>

namespace tmpl {

Value Value::ofOwnedString(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  // p_ points into the shared string, which stays put while any copy of the value holds it, so
  // copies need no new pointer.
  v.owned_ = std::make_shared<const std::string>(std::move(s));
  v.p_ = v.owned_->data();
  v.n_ = v.owned_->size();
  return v;
}

Value Value::ofObject(const void* obj, const detail::TypeOps* ops) {
  Value v;
  v.kind_ = ops->kind;
  v.p_ = obj;
  v.ops_ = ops;
  // A list's size is taken now, as the end of its window; a map's is asked for at each use.
  if (ops->kind == Kind::kList) v.n_ = ops->size(obj);
  return v;
}

bool Value::truth() const {
  switch (kind_) {
    case Kind::kNil:
      return false;
    case Kind::kBool:
    case Kind::kInt:
      return i_ != 0;
    case Kind::kString:
      return n_ != 0;
    case Kind::kList:
      return n_ != begin_;
    case Kind::kMap:
      return ops_->size(p_) != 0;
    case Kind::kRecord:
      return true;
  }
  return false;
}

Value Value::subList(std::size_t i, std::size_t j) const {
  Value v = *this;
  // Both ends are relative to the current window: on [2, 10), subList(1, 3) gives [3, 5).
  v.begin_ = begin_ + i;
  v.n_ = begin_ + j;
  return v;
}

std::optional<Value> Value::lookup(std::string_view key) const {
  Value out;
  // The kind is not checked: only a map's table has a lookup function, so call this on maps alone.
  if (!ops_->lookup(p_, key, out)) return std::nullopt;
  return out;
}

std::optional<Value> Value::field(std::string_view name) const {
  Value v;
  if (!fieldInto(name, detail::fieldKey(name), v)) return std::nullopt;
  return v;
}

std::string Value::typeName() const {
  switch (kind_) {
    case Kind::kNil:
      return "nil";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kString:
      return "string";
    default:
      return ops_->typeName();
  }
}

namespace {

void appendInt(std::string& out, std::int64_t i) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

}  // namespace

void Value::print(std::string& out, int depth) const {
  switch (kind_) {
    case Kind::kNil:
      return;
    case Kind::kBool:
      out += i_ ? "true" : "false";
      return;
    case Kind::kInt:
      appendInt(out, i_);
      return;
    case Kind::kString:
      out.append(static_cast<const char*>(p_), n_);
      return;
    case Kind::kList: {
      out += '[';
      for (std::size_t i = begin_; i < n_; ++i) {
        if (i != begin_) out += ' ';
        // i already counts from the start of the object, so this uses the table directly;
        // Value::at would add begin_ again.
        ops_->at(p_, i).printNested(out, depth + 1);
      }
      out += ']';
      return;
    }
    case Kind::kMap: {
      out += "map[";
      bool first = true;
      forEachEntry([&](std::string_view k, const Value& v) {
        if (!first) out += ' ';
        first = false;
        out.append(k);
        out += ':';
        v.printNested(out, depth + 1);
      });
      out += ']';
      return;
    }
    case Kind::kRecord: {
      out += '{';
      for (std::size_t i = 0; i < ops_->fieldCount; ++i) {
        if (i != 0) out += ' ';
        fieldAt(i).printNested(out, depth + 1);
      }
      out += '}';
      return;
    }
  }
}

// Elements of the outermost value have depth 1, so a container at depth 64 still prints and one at
// 65 becomes "...". Texts, numbers and booleans print at any depth, since they do not recurse.
void Value::printNested(std::string& out, int depth) const {
  if (kind_ == Kind::kNil)
    out += "<nil>";
  else if (depth > kMaxPrintDepth &&
           (kind_ == Kind::kList || kind_ == Kind::kMap || kind_ == Kind::kRecord))
    out += "...";
  else
    print(out, depth);
}

}  // namespace tmpl
