/*
 * Builds a set of named templates and runs them by name. A glob is expanded to sorted file names,
 * each file is read whole, and the texts are parsed and merged into one map in which later files
 * can replace earlier definitions. Only then are the template calls linked to their target trees
 * and the trees moved into a Set. Execution escapes a private copy of a tree on first use, under
 * the set's mutex, and runs it after the mutex is released.
 */
#include "tmpl/set.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tmpl/analyze.hpp"
#include "tmpl/parse.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"

namespace tmpl {

namespace {

// The system's text for `err`, starting lower case: "is a directory".
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = util::lowerAscii(s[0]);
  return s;
}

// Reads the whole file; on failure `error` names the operation and the path.
bool readFile(std::string& text, std::string& error, const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program another thread may start meanwhile.
  // Opening a directory read-only succeeds, so a directory that matches a pattern fails at the
  // read below instead.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "open " + path + ": " + errnoText(errno);
    return false;
  }
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // The message is built before close, which may overwrite errno.
      error = "read " + path + ": " + errnoText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Walks lists and both arms of if, range and with, and points each template call at the tree of
// that name. An unknown name is not an error here: its call gets a null target.
void resolveCalls(Node& n, const std::map<std::string, std::unique_ptr<Tree>, std::less<>>& trees) {
  switch (n.type) {
    case NodeType::kList:
      for (auto& c : static_cast<ListNode&>(n).nodes) resolveCalls(*c, trees);
      return;
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      auto& b = static_cast<BranchNode&>(n);
      if (b.list) resolveCalls(*b.list, trees);
      if (b.elseList) resolveCalls(*b.elseList, trees);
      return;
    }
    case NodeType::kTemplate: {
      auto& t = static_cast<TemplateNode&>(n);
      auto it = trees.find(t.name);
      t.resolved = it == trees.end() ? nullptr : it->second.get();
      return;
    }
    default:
      return;
  }
}

}  // namespace

SetResult parseSources(const std::vector<std::pair<std::string, std::string>>& files) {
  SetResult result;
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees;
  for (const auto& [fileName, text] : files) {
    ParsedFile f = parseFile(fileName, text);
    if (!f.error.empty()) {
      result.error = Error(std::move(f.error));
      return result;
    }
    // parseFile gives each name once per file, so a name already in the map comes from an earlier
    // source.
    for (auto& t : f.trees) {
      auto it = trees.find(t->name);
      if (it == trees.end()) {
        std::string name = t->name;
        trees.emplace(std::move(name), std::move(t));
      } else if (!t->empty() || it->second->empty()) {
        // A later file wins, but an empty definition never replaces one with content.
        it->second = std::move(t);
      }
    }
  }
  // Linking waits until every source is merged: a call may name a template from a later file, and
  // replacing a definition destroys the old tree, which would leave earlier links dangling.
  for (auto& [name, t] : trees)
    if (t->root) resolveCalls(*t->root, trees);
  auto set = std::make_unique<Set>();
  // Moving the unique_ptr leaves the Tree at its address, so the links just made stay valid. Entry
  // holds an atomic and cannot be moved, hence it is built in place by operator[].
  for (auto& [name, t] : trees) set->entries_[name].parsed = std::move(t);
  result.set = std::move(set);
  return result;
}

SetResult parseString(std::string_view name, std::string_view text) {
  return parseSources({{std::string(name), std::string(text)}});
}

SetResult parseGlob(std::string_view pattern) {
  SetResult result;
  std::size_t slash = pattern.rfind('/');
  std::string dir, prefix;
  std::string_view filePattern = pattern;
  if (slash != std::string_view::npos) {
    dir = std::string(pattern.substr(0, slash == 0 ? 1 : slash));
    prefix = std::string(pattern.substr(0, slash + 1));
    filePattern = pattern.substr(slash + 1);
  } else {
    dir = ".";
  }
  // The start index is 0 for an empty name part, as in "views/", because substr(1) on an empty
  // view throws.
  std::string_view suffix = filePattern.substr(filePattern.empty() ? 0 : 1);
  if (filePattern.empty() || filePattern[0] != '*' ||
      suffix.find_first_of("*?[\\") != std::string_view::npos) {
    result.error = Error("template: unsupported pattern `" + std::string(pattern) + "`");
    return result;
  }
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // The size test comes first so that the subtraction cannot wrap around for names shorter
      // than the suffix.
      if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
        names.emplace_back(name);
    }
    ::closedir(d);
  }
  if (names.empty()) {
    result.error = Error("template: pattern matches no files: `" + std::string(pattern) + "`");
    return result;
  }
  // readdir returns names in no set order, and the order decides which of two definitions wins in
  // parseSources.
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(names.size());
  for (const std::string& name : names) {
    std::string text, error;
    // One unreadable entry fails the whole glob; no partial set is returned.
    if (!readFile(text, error, prefix + name)) {
      result.error = Error(std::move(error));
      return result;
    }
    files.emplace_back(name, std::move(text));
  }
  return parseSources(files);
}

// Works on a clone, so the parsed tree stays unescaped for parsed() and for the lookups of later
// preparations. On failure the clone is dropped, but trees already passed to keep stay in kept_.
void Set::prepare(Entry& e) {
  auto copy = e.parsed->clone();
  detail::PrepareEnv env;
  // Reads entries_ directly: the caller holds mu_, which is not recursive, so calling parsed()
  // here would lock it twice.
  env.lookup = [this](std::string_view name) -> const Tree* {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.parsed.get();
  };
  // The returned pointer outlasts later additions because kept_ owns each tree through a
  // unique_ptr.
  env.keep = [this](std::unique_ptr<Tree> t) -> Tree* {
    kept_.push_back(std::move(t));
    return kept_.back().get();
  };
  Error err = detail::prepare(*copy, env);
  if (err) {
    e.failed = true;
    e.error = std::move(err);
    return;
  }
  kept_.push_back(std::move(copy));
  e.prepared = kept_.back().get();
}

Error Set::execute(std::string& out, std::string_view name, const Value& data) {
  const Tree* tree = nullptr;
  Entry* entry = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) {
      std::string text = "template: ";
      util::appendQuoted(text, name);
      text += " is undefined";
      return Error(std::move(text));
    }
    // The pointer is used after the lock is released. That works because map nodes do not move and
    // entries are added only in parseSources, before the set is handed out.
    entry = &it->second;
    // Exactly one of prepared and failed is set by prepare, so it runs once per name, and threads
    // asking for the same name meanwhile wait on the mutex.
    if (!entry->prepared && !entry->failed) prepare(*entry);
    if (entry->failed) return entry->error;
    tree = entry->prepared;
  }
  std::size_t start = out.size();
  // Reserves for the largest output seen so far, on top of what the caller already has in out.
  out.reserve(start + entry->sizeHint.load(std::memory_order_relaxed));
  Error err = detail::execute(out, *tree, data, limits_);
  std::size_t made = out.size() - start;
  // The hint only grows, with an eighth to spare: 800 bytes made stores 900, and runs up to 900
  // bytes leave it alone. Relaxed order is enough because a stale value costs at most an extra
  // allocation.
  if (made > entry->sizeHint.load(std::memory_order_relaxed))
    entry->sizeHint.store(made + made / 8, std::memory_order_relaxed);
  return err;
}

std::vector<std::string> Set::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, e] : entries_) out.push_back(name);
  return out;
}

const Tree* Set::parsed(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.parsed.get();
}

}  // namespace tmpl
