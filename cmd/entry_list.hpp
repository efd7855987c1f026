// The guestbook's entry and its list: a persistent balanced tree behind a short chain of the
// newest entries, whose snapshots share every node, so that the page lock is held for small
// work however long the list grows.
#pragma once

#include <algorithm>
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

// The entry list, in list order, as a tree (a treap by position) of counted nodes. A copy shares
// the whole tree: O(1). Putting an entry in front and removing the entry at a position work on
// one path, O(log n): a node on it that another list still holds is copied, one that only this
// list holds is changed in place, and no entry is ever copied: each node holds its entry
// through a counted cell that all copies of the node share. A list and its snapshots may be
// read and dropped on different threads, so every count change is a real atomic step: the one
// that frees a node or a cell is ordered after every reader that let go of it.
//
// The newest entries, fewer than kFrontSize, stand in front of the tree in a chain: nodes
// linked through `right`, which every walk below reads as a tree whose left children are all
// empty. A post links one node in front of it (O(1)) and reads no node that an earlier post
// wrote; when the chain is full it is rebuilt as a treap in one pass and merged into the tree
// (one path): O(log n) once per kFrontSize posts. Searching and removing in the chain walk it,
// which kFrontSize bounds.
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
    mutable std::atomic<std::int32_t> refs{1};
  };
  struct Node {
    const Cell* cell;  // holds one count
    Node* left;        // holds one count of that subtree
    Node* right;       // likewise
    std::size_t size;
    std::int64_t minId, maxId;
    // Kept here so that a merge or a search reads no cell: the nodes that a merge walks move
    // between cores with the page lock, and each line it touches costs a transfer.
    std::uint32_t priority;
    mutable std::atomic<std::int32_t> refs{1};
  };

 public:
  // Entries in the chain when it is merged into the tree.
  static constexpr std::size_t kFrontSize = 64;

  // In-order walk; holds the path from the root to the current node.
  class Iterator {
   public:
    Iterator() = default;
    // The entries of `first`, then those of `second`.
    Iterator(const Node* first, const Node* second) : next_(second) {
      descendLeft(first);
      if (path_.empty()) descendLeft(std::exchange(next_, nullptr));
    }
    const Entry& operator*() const { return path_.back()->cell->entry; }
    const Entry* operator->() const { return &path_.back()->cell->entry; }
    Iterator& operator++() {
      const Node* n = path_.back();
      path_.pop_back();
      descendLeft(n->right);
      if (path_.empty()) descendLeft(std::exchange(next_, nullptr));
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
    const Node* next_ = nullptr;  // the tree still to walk
  };

  EntryList() = default;
  // Copies share the tree; a change to a list copies the nodes that another list shares.
  EntryList(const EntryList& o) : chain_(o.chain_), root_(retain(o.root_)) { retain(chain_.head); }
  EntryList(EntryList&& o) noexcept
      : chain_(std::exchange(o.chain_, {})), root_(std::exchange(o.root_, nullptr)) {}
  EntryList& operator=(EntryList o) noexcept {
    std::swap(chain_, o.chain_);
    std::swap(root_, o.root_);
    return *this;
  }
  ~EntryList() {
    release(chain_.head);
    release(root_);
  }

  std::size_t size() const { return chain_.size + sizeOf(root_); }
  bool empty() const { return !chain_.head && !root_; }
  Iterator begin() const { return Iterator(chain_.head, root_); }
  Iterator end() const { return Iterator(); }

  // Storage for one new entry, allocated before the caller takes its lock, so that putting the
  // entry in front only links it. After `pushFront` the handle shares the entry with the list:
  // it stays readable, unchanged, until the handle goes, even if the list drops it meanwhile.
  class Slot {
   public:
    // The cell is counted by the node and by this handle.
    Slot() : cell_(new Cell{{}, {2}}), node_(new Node{cell_, nullptr, nullptr, 1, 0, 0, 0}) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (node_) {  // never linked: nothing else knows either
        delete node_;
        delete cell_;
      } else {
        releaseCell(cell_);
      }
    }
    // The entry given to `pushFront`.
    const Entry& entry() const { return cell_->entry; }

   private:
    friend class EntryList;
    Cell* cell_;
    Node* node_;  // until linked
  };

  // Puts `e` in front, in the storage of `slot` (one not linked yet); allocates nothing unless
  // snapshots share the nodes that the merge of a full chain changes.
  void pushFront(Entry e, Slot& slot) {
    const std::int64_t id = e.Id;
    slot.cell_->entry = std::move(e);
    Node* n = std::exchange(slot.node_, nullptr);
    n->priority = priorityOf(id);
    n->right = chain_.head;  // takes over the list's count
    n->size = ++chain_.size;
    n->minId = chain_.minId = std::min(chain_.minId, id);
    n->maxId = chain_.maxId = std::max(chain_.maxId, id);
    chain_.head = n;
    if (chain_.size >= kFrontSize) {
      root_ = merge(treapOf(chain_.head), root_);
      chain_ = {};
    }
  }
  void pushFront(Entry e) {
    Slot slot;
    pushFront(std::move(e), slot);
  }

  // Removes the entry at `pos` (< size()); the others keep their order.
  void removeAt(std::size_t pos) {
    if (pos < chain_.size)
      setChain(removeAt(chain_.head, pos));
    else
      root_ = removeAt(root_, pos - chain_.size);
  }

  // Position of the first entry whose Id is `id`, or -1. `visited`, when given, counts the
  // nodes looked at (tests use it to see that the search is a descent).
  std::int64_t indexOf(std::int64_t id, std::size_t* visited = nullptr) const {
    const std::int64_t r = find(chain_.head, id, 0, visited);
    return r >= 0 ? r : find(root_, id, static_cast<std::int64_t>(chain_.size), visited);
  }

  // For tests: the height of the tree (0 when empty), and the number of entries in the chain in
  // front of it.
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
  std::size_t chainLength() const { return chain_.size; }

 private:
  static std::size_t sizeOf(const Node* n) { return n ? n->size : 0; }
  static std::uint32_t priorityOf(std::int64_t id) {
    // A fixed mix of the id (splitmix64's finaliser): consecutive ids get unrelated priorities.
    auto x = static_cast<std::uint64_t>(id);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>((x ^ (x >> 31)) >> 32);
  }

  template <class T>
  static T* retain(T* p) {
    if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  static void releaseCell(const Cell* c) {
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
  }
  // Drops one count and frees the nodes that nothing else holds, from a work list rather than
  // by recursion, so that even a degenerate tree cannot exhaust the stack.
  static void release(Node* n) {
    if (!n || n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::vector<Node*> dead{n};
    while (!dead.empty()) {
      Node* d = dead.back();
      dead.pop_back();
      for (Node* child : {d->left, d->right})
        if (child && child->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
          dead.push_back(child);
      releaseCell(d->cell);
      delete d;
    }
  }

  // Recomputes what a node knows of its subtree after a child changed.
  static void refresh(Node* n) {
    n->size = 1 + sizeOf(n->left) + sizeOf(n->right);
    n->minId = n->maxId = n->cell->entry.Id;
    for (const Node* c : {n->left, n->right}) {
      if (!c) continue;
      if (c->minId < n->minId) n->minId = c->minId;
      if (c->maxId > n->maxId) n->maxId = c->maxId;
    }
  }

  // Takes one count of `n` and gives a node with the same contents that nobody else holds, to be
  // changed in place: `n` itself when that count was the only one (no snapshot can reach it
  // then), else a copy that shares its cell and children. The acquire orders the change after
  // every reader that let go of `n`.
  static Node* unshare(Node* n) {
    if (n->refs.load(std::memory_order_acquire) == 1) return n;
    Node* copy = new Node{retain(n->cell), retain(n->left), retain(n->right), n->size,
                          n->minId,        n->maxId,        n->priority};
    release(n);
    return copy;
  }

  // The mutations below take one count of each tree they are given and give one of the result.
  // Each but treapOf() changes or copies only the nodes on one path, so the recursion is as deep
  // as the tree.

  // The chain `n`, in its order, as a treap: a Cartesian tree by priority built in one pass,
  // `spine` holding the right spine of what is built so far. Ties go to the earlier node, as in
  // merge(). A node that a snapshot still holds through the chain is copied by unshare().
  static Node* treapOf(Node* n) {
    Node* spine[kFrontSize];
    std::size_t height = 0;
    while (n) {
      Node* x = unshare(n);
      n = std::exchange(x->right, nullptr);  // now held here
      Node* below = nullptr;
      // What is popped is complete: its right child was popped and refreshed just before it.
      while (height > 0 && spine[height - 1]->priority < x->priority) {
        below = spine[--height];
        refresh(below);
      }
      x->left = below;
      if (height > 0) spine[height - 1]->right = x;
      spine[height++] = x;
    }
    Node* root = nullptr;
    while (height > 0) {
      root = spine[--height];
      refresh(root);
    }
    return root;
  }

  // Every entry of `a` before every entry of `b`.
  static Node* merge(Node* a, Node* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority >= b->priority) {
      a = unshare(a);
      a->right = merge(a->right, b);
      refresh(a);
      return a;
    }
    b = unshare(b);
    b->left = merge(a, b->left);
    refresh(b);
    return b;
  }

  // `n` without its entry at `pos`.
  static Node* removeAt(Node* n, std::size_t pos) {
    n = unshare(n);
    std::size_t ls = sizeOf(n->left);
    if (pos == ls) {
      Node* rest = merge(std::exchange(n->left, nullptr), std::exchange(n->right, nullptr));
      release(n);
      return rest;
    }
    if (pos < ls)
      n->left = removeAt(n->left, pos);
    else
      n->right = removeAt(n->right, pos - ls - 1);
    refresh(n);
    return n;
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

  // The chain of the newest entries, with its size and id range as its head knows them: a post
  // reads them here, not from the node that the last post wrote, likely on another core.
  struct Chain {
    Node* head = nullptr;
    std::size_t size = 0;
    std::int64_t minId = INT64_MAX, maxId = INT64_MIN;  // empty
  };
  void setChain(Node* head) {
    chain_ = head ? Chain{head, head->size, head->minId, head->maxId} : Chain{};
  }

  Chain chain_;
  Node* root_ = nullptr;  // the tree of the rest
};
