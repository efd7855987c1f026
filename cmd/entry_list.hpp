// The guestbook's entry and its list: a persistent balanced tree whose snapshots share every
// node, so that the page lock is held for small work however long the list grows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Entry {
  std::string Name;
  std::string Message;
  std::int64_t Id = 0;
};

// The entry list, in list order, as an immutable tree (a treap by position) of counted nodes.
// A copy shares the whole tree: O(1). Putting an entry in front and removing the entry at a
// position copy only the nodes on one path, O(log n), and never an entry: each node holds its
// entry through a counted cell that all copies of the node share. A list and its snapshots
// may be read and dropped on different threads, so every count change is a real atomic step:
// the one that frees a node or a cell is ordered after every reader that let go of it.
//
// Each node's priority is a hash of its entry's id, so the shape depends only on the entries
// and their order: depth stays logarithmic (in expectation) whatever the history of posts and
// deletes. Each node also knows the smallest and largest id below it, so `indexOf` skips every
// subtree that cannot hold the id. The guestbook keeps its posted ids falling along the list
// with at most the two seeds at the end: only the subtrees on the paths to the id and to the
// seeds overlap it, so the search is a descent rather than a walk of the list.
class EntryList {
  struct Cell {
    Entry entry;
    mutable std::atomic<long> refs{1};
  };
  struct Node {
    const Cell* cell;   // holds one count
    const Node* left;   // holds one count of that subtree
    const Node* right;  // likewise
    std::size_t size;
    std::int64_t minId, maxId;
    mutable std::atomic<long> refs{1};
  };

 public:
  // In-order walk; holds the path from the root to the current node.
  class Iterator {
   public:
    Iterator() = default;
    explicit Iterator(const Node* root) { descendLeft(root); }
    const Entry& operator*() const { return path_.back()->cell->entry; }
    const Entry* operator->() const { return &path_.back()->cell->entry; }
    Iterator& operator++() {
      const Node* n = path_.back();
      path_.pop_back();
      descendLeft(n->right);
      return *this;
    }
    bool operator==(const Iterator& o) const {
      return path_.empty() ? o.path_.empty() : !o.path_.empty() && path_.back() == o.path_.back();
    }

   private:
    void descendLeft(const Node* n) {
      for (; n; n = n->left) path_.push_back(n);
    }
    std::vector<const Node*> path_;
  };

  EntryList() = default;
  EntryList(const EntryList& o) : root_(retain(o.root_)) {}
  EntryList(EntryList&& o) noexcept : root_(std::exchange(o.root_, nullptr)) {}
  EntryList& operator=(EntryList o) noexcept {
    std::swap(root_, o.root_);
    return *this;
  }
  ~EntryList() { release(root_); }

  std::size_t size() const { return sizeOf(root_); }
  bool empty() const { return root_ == nullptr; }
  Iterator begin() const { return Iterator(root_); }
  Iterator end() const { return Iterator(); }

  void pushFront(Entry e) { replaceRoot(insertFront(root_, new Cell{std::move(e)})); }

  // Removes the entry at `pos` (< size()); the others keep their order.
  void removeAt(std::size_t pos) { replaceRoot(removeAt(root_, pos)); }

  // Position of the first entry whose Id is `id`, or -1. `visited`, when given, counts the
  // nodes looked at (tests use it to see that the search is a descent).
  std::int64_t indexOf(std::int64_t id, std::size_t* visited = nullptr) const {
    return find(root_, id, 0, visited);
  }

  // Height of the tree (0 when empty); for tests.
  std::size_t depth() const {
    std::size_t best = 0;
    std::vector<std::pair<const Node*, std::size_t>> todo;
    if (root_) todo.emplace_back(root_, 1);
    while (!todo.empty()) {
      auto [n, d] = todo.back();
      todo.pop_back();
      if (d > best) best = d;
      if (n->left) todo.emplace_back(n->left, d + 1);
      if (n->right) todo.emplace_back(n->right, d + 1);
    }
    return best;
  }

 private:
  static std::size_t sizeOf(const Node* n) { return n ? n->size : 0; }
  static std::uint64_t priority(const Cell* c) {
    // A fixed mix of the id (splitmix64's finaliser): consecutive ids get unrelated priorities.
    auto x = static_cast<std::uint64_t>(c->entry.Id);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }

  template <class T>
  static const T* retain(const T* p) {
    if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  static void releaseCell(const Cell* c) {
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
  }
  // Drops one count and frees the nodes that nothing else holds, from a work list rather than
  // by recursion, so that even a degenerate tree cannot exhaust the stack.
  static void release(const Node* n) {
    if (!n || n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::vector<const Node*> dead{n};
    while (!dead.empty()) {
      const Node* d = dead.back();
      dead.pop_back();
      for (const Node* child : {d->left, d->right})
        if (child && child->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
          dead.push_back(child);
      releaseCell(d->cell);
      delete d;
    }
  }

  // A new node; takes over the counts of `cell`, `left` and `right`.
  static const Node* make(const Cell* cell, const Node* left, const Node* right) {
    std::int64_t lo = cell->entry.Id, hi = cell->entry.Id;
    for (const Node* c : {left, right}) {
      if (!c) continue;
      if (c->minId < lo) lo = c->minId;
      if (c->maxId > hi) hi = c->maxId;
    }
    return new Node{cell, left, right, 1 + sizeOf(left) + sizeOf(right), lo, hi};
  }
  // A copy of `n` with other children: shares its cell.
  static const Node* copyWith(const Node* n, const Node* left, const Node* right) {
    return make(retain(n->cell), left, right);
  }

  void replaceRoot(const Node* fresh) { release(std::exchange(root_, fresh)); }

  // The tree `n` (borrowed) with the entry of `cell` (owned) in front; owned result.
  static const Node* insertFront(const Node* n, const Cell* cell) {
    if (!n || priority(cell) > priority(n->cell)) return make(cell, nullptr, retain(n));
    return copyWith(n, insertFront(n->left, cell), retain(n->right));
  }

  // Joins `a` and `b` (borrowed), every entry of `a` before every entry of `b`; owned result.
  static const Node* merge(const Node* a, const Node* b) {
    if (!a) return retain(b);
    if (!b) return retain(a);
    if (priority(a->cell) >= priority(b->cell))
      return copyWith(a, retain(a->left), merge(a->right, b));
    return copyWith(b, merge(a, b->left), retain(b->right));
  }

  // `n` (borrowed) without its entry at `pos`; owned result.
  static const Node* removeAt(const Node* n, std::size_t pos) {
    std::size_t ls = sizeOf(n->left);
    if (pos < ls) return copyWith(n, removeAt(n->left, pos), retain(n->right));
    if (pos == ls) return merge(n->left, n->right);
    return copyWith(n, retain(n->left), removeAt(n->right, pos - ls - 1));
  }

  // Left to right, so the first match wins; subtrees whose id range misses `id` are skipped.
  static std::int64_t find(const Node* n, std::int64_t id, std::int64_t offset,
                           std::size_t* visited) {
    while (n && id >= n->minId && id <= n->maxId) {
      if (visited) ++*visited;
      std::int64_t r = find(n->left, id, offset, visited);
      if (r >= 0) return r;
      offset += static_cast<std::int64_t>(sizeOf(n->left));
      if (n->cell->entry.Id == id) return offset;
      ++offset;
      n = n->right;
    }
    return -1;
  }

  const Node* root_ = nullptr;
};
