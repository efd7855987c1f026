#pragma once

// Values as templates see them: a small copyable view onto the application's C++ objects.
//
// A record type is exposed once, by naming its fields:
//
//   struct Entry { std::string Name; std::int64_t Id; };
//   template <> struct tmpl::Record<Entry> {
//     static constexpr std::string_view name = "main.Entry";
//     static constexpr auto fields =
//         std::tuple{tmpl::field("Name", &Entry::Name), tmpl::field("Id", &Entry::Id)};
//   };
//   tmpl::Value v = tmpl::valueOf(entry);  // a view: `entry` must outlive every use of `v`
//
// Reading a field never copies it: a text field gives a view of the member's bytes. A value
// owns nothing of the application's objects; it may own a text made during execution (the
// result of a built-in function).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tmpl {

enum class Kind : std::uint8_t { kNil, kBool, kInt, kString, kList, kMap, kRecord };

// Specialise for each C++ type that templates may see as a record (see the top of this file).
template <class T>
struct Record;

// One named field of a record type.
template <class C, class M>
struct FieldDef {
  std::string_view name;
  M C::*member;
};

template <class C, class M>
constexpr FieldDef<C, M> field(std::string_view name, M C::*member) {
  return {name, member};
}

class Value;

namespace detail {

// A field name packed into one word (its length and first seven bytes), so that finding a
// field is mostly integer compares; names longer than seven bytes are compared in full too.
constexpr std::uint64_t fieldKey(std::string_view name) {
  std::uint64_t k = static_cast<std::uint64_t>(name.size() & 0xFF) << 56;
  for (std::size_t i = 0; i < name.size() && i < 7; ++i)
    k |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  return k;
}

// What a value needs to know about the C++ type it views (list, map or record); one
// constant table per type, made by the templates below.
struct TypeOps {
  Kind kind;
  std::string (*typeName)();
  // list and map
  std::size_t (*size)(const void* obj);
  // list
  Value (*at)(const void* obj, std::size_t i);
  // map: finds `key`; visits the entries in key order until `fn` returns false
  bool (*lookup)(const void* obj, std::string_view key, Value& out);
  void (*forEach)(const void* obj, void* ctx,
                  bool (*fn)(void* ctx, std::string_view key, const Value& v));
  // record
  std::size_t fieldCount;
  const std::string_view* fieldNames;
  const std::uint64_t* fieldKeys;  // fieldKey of each name
  void (*field)(const void* obj, std::size_t i, Value& out);
  std::string_view recordName;
};

template <class T>
struct Adapt;  // how valueOf(const T&) makes a value; defined below

template <class T>
concept IsRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

}  // namespace detail

// A template value: nil, boolean, integer, text, list, map (text keys) or record.
class Value {
 public:
  Value() = default;  // nil

  static Value ofBool(bool b) {
    Value v;
    v.kind_ = Kind::kBool;
    v.i_ = b ? 1 : 0;
    return v;
  }
  static Value ofInt(std::int64_t i) {
    Value v;
    v.kind_ = Kind::kInt;
    v.i_ = i;
    return v;
  }
  // A view of `s`: the bytes must outlive the value.
  static Value ofString(std::string_view s) {
    Value v;
    v.kind_ = Kind::kString;
    v.p_ = s.data();
    v.n_ = s.size();
    return v;
  }
  // A text the value owns (shared between its copies).
  static Value ofOwnedString(std::string s);
  // A view onto a list, map or record object described by `ops`.
  static Value ofObject(const void* obj, const detail::TypeOps* ops);

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::kNil; }
  // false for nil, false, 0, empty text, empty list and empty map; records are always true.
  bool truth() const;

  bool asBool() const { return i_ != 0; }
  std::int64_t asInt() const { return i_; }
  std::string_view asString() const { return {static_cast<const char*>(p_), n_}; }
  // Bytes [i, j) of a text, 0 <= i <= j <= size; shares the bytes (and their owner).
  Value subString(std::size_t i, std::size_t j) const {
    Value v = *this;
    v.p_ = static_cast<const char*>(p_) + i;
    v.n_ = j - i;
    return v;
  }

  // Lists.
  std::size_t listSize() const { return n_ - begin_; }
  Value at(std::size_t i) const { return ops_->at(p_, begin_ + i); }
  // Elements [i, j) of a list, 0 <= i <= j <= listSize(); a view onto the same object.
  Value subList(std::size_t i, std::size_t j) const;

  // Maps.
  std::size_t mapSize() const { return ops_->size(p_); }
  std::optional<Value> lookup(std::string_view key) const;
  // Calls fn(std::string_view key, const Value& v) for each entry in byte order of the keys;
  // fn returns void, or bool where false stops the walk.
  template <class F>
  void forEachEntry(F&& fn) const;

  // Records.
  std::string_view recordName() const { return ops_->recordName; }
  std::size_t fieldCount() const { return ops_->fieldCount; }
  std::string_view fieldName(std::size_t i) const { return ops_->fieldNames[i]; }
  Value fieldAt(std::size_t i) const {
    Value v;
    ops_->field(p_, i, v);
    return v;
  }
  // The field named `name`, or nothing when the record has no such field.
  std::optional<Value> field(std::string_view name) const;
  // The same into `out` (which may be this value itself); false when there is no such field.
  // `key` is detail::fieldKey(name).
  bool fieldInto(std::string_view name, std::uint64_t key, Value& out) const {
    const std::uint64_t* keys = ops_->fieldKeys;
    for (std::size_t i = 0, n = ops_->fieldCount; i < n; ++i) {
      if (keys[i] == key && (name.size() <= 7 || ops_->fieldNames[i] == name)) {
        ops_->field(p_, i, out);
        return true;
      }
    }
    return false;
  }

  // The name of the value's type, as error messages show it: "string", "int", "bool",
  // "nil", "[]main.Entry", "map[string]string", "main.Entry".
  std::string typeName() const;

  // Appends the value's printed form: nil prints nothing; true/false; decimal integers; the
  // text itself; [a b] for lists; map[k:v k2:v2] for maps (keys sorted); {v1 v2} for records.
  // Inside a list, map or record a nil element prints as "<nil>". Lists, maps and records
  // nested more than kMaxPrintDepth deep (only data whose type contains itself can be) print
  // as "...", so that printing stays within a bounded stack.
  static constexpr int kMaxPrintDepth = 64;
  void print(std::string& out) const { print(out, 0); }
  std::string toString() const {
    std::string s;
    print(s);
    return s;
  }

  // The object a list, map or record value views (identity, for the escaper's copies).
  const void* object() const { return p_; }
  const detail::TypeOps* ops() const { return ops_; }

 private:
  void print(std::string& out, int depth) const;
  void printNested(std::string& out, int depth) const;

  Kind kind_ = Kind::kNil;
  std::int64_t i_ = 0;       // bool, int
  const void* p_ = nullptr;  // text bytes, or the viewed object
  std::size_t n_ = 0;        // text length, or end of a list window
  std::size_t begin_ = 0;    // start of a list window
  const detail::TypeOps* ops_ = nullptr;
  std::shared_ptr<const std::string> owned_;
};

// A view of `x` (see the top of this file for which types are supported).
template <class T>
Value valueOf(const T& x) {
  return detail::Adapt<std::remove_cvref_t<T>>::make(x);
}

template <class F>
void Value::forEachEntry(F&& fn) const {
  auto call = [](void* ctx, std::string_view k, const Value& v) -> bool {
    F& f = *static_cast<std::remove_reference_t<F>*>(ctx);
    if constexpr (std::is_same_v<decltype(f(k, v)), void>) {
      f(k, v);
      return true;
    } else {
      return static_cast<bool>(f(k, v));
    }
  };
  ops_->forEach(p_, const_cast<void*>(static_cast<const void*>(&fn)), call);
}

namespace detail {

template <class T>
std::string typeNameOf();

template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct Adapt<T> {
  static Value make(T x) { return Value::ofInt(static_cast<std::int64_t>(x)); }
  static std::string typeName() { return "int"; }
};

template <>
struct Adapt<bool> {
  static Value make(bool x) { return Value::ofBool(x); }
  static std::string typeName() { return "bool"; }
};

template <>
struct Adapt<std::string> {
  static Value make(const std::string& x) { return Value::ofString(x); }
  static std::string typeName() { return "string"; }
};

template <>
struct Adapt<std::string_view> {
  static Value make(std::string_view x) { return Value::ofString(x); }
  static std::string typeName() { return "string"; }
};

// C strings are texts, not pointers to one character.
template <>
struct Adapt<const char*> {
  static Value make(const char* x) { return x ? Value::ofString(x) : Value(); }
  static std::string typeName() { return "string"; }
};

template <>
struct Adapt<char*> : Adapt<const char*> {};

template <std::size_t N>
struct Adapt<char[N]> {
  static Value make(const char (&x)[N]) { return Value::ofString(std::string_view(x)); }
  static std::string typeName() { return "string"; }
};

template <>
struct Adapt<Value> {
  static Value make(const Value& x) { return x; }
  static std::string typeName() { return "value"; }
};

template <class T>
struct Adapt<std::vector<T>> {
  using V = std::vector<T>;
  static std::size_t size(const void* o) { return static_cast<const V*>(o)->size(); }
  static Value at(const void* o, std::size_t i) {
    return Adapt<T>::make((*static_cast<const V*>(o))[i]);
  }
  static std::string typeName() { return "[]" + Adapt<T>::typeName(); }
  static constexpr TypeOps ops{Kind::kList, &typeName, &size,   &at,     nullptr, nullptr,
                               0,           nullptr,   nullptr, nullptr, {}};
  static Value make(const V& x) { return Value::ofObject(&x, &ops); }
};

template <class T, class Cmp, class Alloc>
struct Adapt<std::map<std::string, T, Cmp, Alloc>> {
  using M = std::map<std::string, T, Cmp, Alloc>;
  static std::size_t size(const void* o) { return static_cast<const M*>(o)->size(); }
  static bool lookup(const void* o, std::string_view key, Value& out) {
    const M& m = *static_cast<const M*>(o);
    typename M::const_iterator it;
    if constexpr (requires { typename Cmp::is_transparent; })
      it = m.find(key);
    else
      it = m.find(std::string(key));
    if (it == m.end()) return false;
    out = Adapt<T>::make(it->second);
    return true;
  }
  static void forEach(const void* o, void* ctx,
                      bool (*fn)(void* ctx, std::string_view key, const Value& v)) {
    for (const auto& [k, v] : *static_cast<const M*>(o))
      if (!fn(ctx, k, Adapt<T>::make(v))) return;
  }
  static std::string typeName() { return "map[string]" + Adapt<T>::typeName(); }
  static constexpr TypeOps ops{Kind::kMap, &typeName, &size,   nullptr, &lookup, &forEach,
                               0,          nullptr,   nullptr, nullptr, {}};
  static Value make(const M& x) { return Value::ofObject(&x, &ops); }
};

template <class T>
struct Adapt<std::shared_ptr<T>> {
  static Value make(const std::shared_ptr<T>& p) {
    return p ? Adapt<std::remove_cv_t<T>>::make(*p) : Value();
  }
  static std::string typeName() { return "*" + Adapt<std::remove_cv_t<T>>::typeName(); }
};

template <class T>
struct Adapt<T*> {
  static Value make(const T* p) { return p ? Adapt<std::remove_cv_t<T>>::make(*p) : Value(); }
  static std::string typeName() { return "*" + Adapt<std::remove_cv_t<T>>::typeName(); }
};

template <class T>
struct Adapt<std::optional<T>> {
  static Value make(const std::optional<T>& p) { return p ? Adapt<T>::make(*p) : Value(); }
  static std::string typeName() { return "*" + Adapt<T>::typeName(); }
};

template <class T>
requires IsRecord<T>
struct Adapt<T> {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
  static constexpr std::size_t kCount = std::tuple_size_v<Fields>;

  template <std::size_t I>
  static void get(const void* o, Value& out) {
    const auto& f = std::get<I>(Record<T>::fields);
    using M = std::remove_cvref_t<decltype(static_cast<const T*>(o)->*(f.member))>;
    out = Adapt<M>::make(static_cast<const T*>(o)->*(f.member));
  }
  template <std::size_t... I>
  static constexpr std::array<std::string_view, kCount> namesOf(std::index_sequence<I...>) {
    return {std::get<I>(Record<T>::fields).name...};
  }
  template <std::size_t... I>
  static constexpr std::array<void (*)(const void*, Value&), kCount> gettersOf(
      std::index_sequence<I...>) {
    return {&get<I>...};
  }
  static constexpr std::array<std::string_view, kCount> kNames =
      namesOf(std::make_index_sequence<kCount>{});
  static constexpr std::array<std::uint64_t, kCount> keysOf() {
    std::array<std::uint64_t, kCount> k{};
    for (std::size_t i = 0; i < kCount; ++i) k[i] = fieldKey(kNames[i]);
    return k;
  }
  static constexpr std::array<std::uint64_t, kCount> kKeys = keysOf();
  static constexpr std::array<void (*)(const void*, Value&), kCount> kGetters =
      gettersOf(std::make_index_sequence<kCount>{});

  static void field(const void* o, std::size_t i, Value& out) { kGetters[i](o, out); }
  static std::string typeName() { return std::string(Record<T>::name); }
  static constexpr TypeOps ops{Kind::kRecord, &typeName, nullptr,        nullptr,
                               nullptr,       nullptr,   kCount,         kNames.data(),
                               kKeys.data(),  &field,    Record<T>::name};
  static Value make(const T& x) { return Value::ofObject(&x, &ops); }
};

}  // namespace detail

}  // namespace tmpl
