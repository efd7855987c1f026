#pragma once

// A set of named templates parsed from files, executed by name from any number of threads.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"
#include "tmpl/exec.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

class Set;

// A parsed set, or the reason there is none (`set` is then null).
struct SetResult {
  std::unique_ptr<Set> set;
  Error error;
};

// Parses every file matching `pattern`, which is "DIR/*SUFFIX" (or "*SUFFIX" for the working
// directory): the entries of DIR itself whose names end in SUFFIX, compared byte for byte,
// dot-files included, whatever kind of entry they are, in byte order of their names. A
// missing or unlistable DIR has no entries. Never throws.
SetResult parseGlob(std::string_view pattern);

// Parses named sources as if they were files with these base names, in the order given.
SetResult parseSources(const std::vector<std::pair<std::string, std::string>>& files);

// One source: parseSources({{name, text}}).
SetResult parseString(std::string_view name, std::string_view text);

class Set {
 public:
  Set() = default;
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Executes template `name` with `data`, appending to `out`. Thread-safe. The first call
  // of a name prepares it (contextual escaping) under the set's lock; a failed preparation
  // is kept and returned by every later call. On an execution error the output made so far
  // stays in `out`.
  Error execute(std::string& out, std::string_view name, const Value& data);

  // Bounds for every later execution; call before the set is shared.
  void setLimits(const ExecLimits& limits) { limits_ = limits; }

  // The names of the set's templates, sorted.
  std::vector<std::string> names() const;
  // The parsed (unprepared) tree of `name`, or null.
  const Tree* parsed(std::string_view name) const;

 private:
  friend SetResult parseSources(const std::vector<std::pair<std::string, std::string>>& files);

  struct Entry {
    std::unique_ptr<Tree> parsed;
    const Tree* prepared = nullptr;
    bool failed = false;
    Error error;
    std::atomic<std::size_t> sizeHint{0};
  };

  // Under mu_: makes the prepared copy of `e`, or records why there is none.
  void prepare(Entry& e);

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::deque<std::unique_ptr<Tree>> kept_;  // prepared trees and their contextual copies
  ExecLimits limits_;
};

}  // namespace tmpl
