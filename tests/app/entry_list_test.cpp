// The entry list alone: order, snapshots, the search by id, and its model behaviour under random
// changes.
#include "cmd/entry_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

namespace {

// Allocations made by this thread, to show what a push under the caller's lock allocates.
thread_local std::size_t tAllocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  ++tAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<std::int64_t> idsOf(const EntryList& l) {
  std::vector<std::int64_t> v;
  for (const Entry& e : l) v.push_back(e.Id);
  return v;
}

EntryList listOf(const std::vector<std::int64_t>& ids) {
  EntryList l;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) l.pushFront({"n", "m", *it});
  return l;
}

// A generous bound for a treap: about three times the height of a perfect tree.
std::size_t depthBound(std::size_t n) {
  return 3 * static_cast<std::size_t>(std::log2(static_cast<double>(n) + 1)) + 8;
}

struct Change {
  const char* what;
  std::vector<std::int64_t> before;
  bool push;
  std::int64_t arg;  // the id to push, or the position to remove
  std::vector<std::int64_t> after;
};

TEST(EntryListTree, ChangesKeepTheOthersInOrderAndSnapshotsAsTheyWere) {
  const Change cases[] = {
      {"push onto empty", {}, true, 1, {1}},
      {"push in front", {1, 2}, true, 3, {3, 1, 2}},
      {"remove first", {5, 4, 3, 1, 2}, false, 0, {4, 3, 1, 2}},
      {"remove middle", {5, 4, 3, 1, 2}, false, 2, {5, 4, 1, 2}},
      {"remove last", {5, 4, 3, 1, 2}, false, 4, {5, 4, 3, 1}},
      {"remove only", {7}, false, 0, {}},
  };
  for (const Change& c : cases) {
    EntryList l = listOf(c.before);
    EntryList snapshot = l;
    if (c.push)
      l.pushFront({"", "", c.arg});
    else
      l.removeAt(static_cast<std::size_t>(c.arg));
    EXPECT_EQ(idsOf(l), c.after) << c.what;
    EXPECT_EQ(l.size(), c.after.size()) << c.what;
    EXPECT_EQ(l.empty(), c.after.empty()) << c.what;
    EXPECT_EQ(idsOf(snapshot), c.before) << c.what;
    EXPECT_EQ(snapshot.size(), c.before.size()) << c.what;
  }
}

// Removal and pushing share the entries themselves: no name or message is copied.
TEST(EntryListTree, ChangesShareEntriesWithSnapshots) {
  EntryList l;
  for (std::int64_t v = 1; v <= 1000; ++v) l.pushFront({std::string(100, 'n'), "m", v});
  EntryList snapshot = l;
  l.removeAt(500);
  l.pushFront({"", "", 1001});
  auto a = snapshot.begin();
  auto b = ++l.begin();  // past the new entry
  for (std::size_t i = 0; i < 1000; ++i, ++a) {
    if (i == 500) continue;  // the removed one
    EXPECT_EQ(&*a, &*b) << i;
    ++b;
  }
  EXPECT_EQ(b, l.end());
}

// Snapshots taken at every length of the chain of newest entries, through two merges of it into
// the tree, and one taken before a removal inside the chain: each keeps what it had.
TEST(EntryListTree, SnapshotsOfTheChainSurviveItsMergeAndRemovals) {
  EntryList l = listOf({1, 2});
  std::vector<std::int64_t> model = {1, 2};
  std::vector<std::pair<EntryList, std::vector<std::int64_t>>> snapshots;
  for (std::int64_t v = 3; v < 3 + 2 * static_cast<std::int64_t>(EntryList::kFrontSize); ++v) {
    l.pushFront({"", "", v});
    model.insert(model.begin(), v);
    snapshots.emplace_back(l, model);
    if (v % 7 == 0) {  // a position inside the chain
      std::size_t pos = l.chainLength() / 2;
      l.removeAt(pos);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
      ASSERT_EQ(idsOf(l), model) << v;
    }
  }
  for (auto& [snap, want] : snapshots) {
    EXPECT_EQ(idsOf(snap), want);
    EXPECT_EQ(snap.size(), want.size());
    for (std::int64_t probe : {want.front(), want.back(), std::int64_t{0}}) {
      auto at = std::find(want.begin(), want.end(), probe);
      EXPECT_EQ(snap.indexOf(probe), at == want.end() ? -1 : at - want.begin()) << probe;
    }
  }
}

// The caller's lock covers the push alone: storage comes from the slot, and neither linking nor
// the merge of a full chain allocates while no snapshot shares the nodes they change.
TEST(EntryListSlot, PushingPreparedSlotsAllocatesNothing) {
  EntryList l;
  for (std::int64_t v = 1; v <= 1000; ++v) l.pushFront({"n", "m", v});
  constexpr std::size_t kPushes = 200;  // the newest entries go into the tree three times
  std::vector<std::unique_ptr<EntryList::Slot>> slots;
  std::vector<Entry> entries;
  for (std::size_t k = 0; k < kPushes; ++k) {
    const std::size_t made = tAllocations;
    auto slot = std::make_unique<EntryList::Slot>();
    EXPECT_EQ(tAllocations - made, 3u);  // the handle, the entry's cell, its node
    slots.push_back(std::move(slot));
    entries.push_back({std::string(40, 'n'), std::string(40, 'm'), 1001 + std::int64_t(k)});
  }
  const std::size_t before = tAllocations;
  for (std::size_t k = 0; k < kPushes; ++k) l.pushFront(std::move(entries[k]), *slots[k]);
  EXPECT_EQ(tAllocations - before, 0u);
  EXPECT_EQ(l.size(), 1000 + kPushes);
  EXPECT_EQ(l.begin()->Id, 1000 + std::int64_t(kPushes));
}

// The slot reads the list's own entry, not a copy, and keeps it after the list has dropped it.
TEST(EntryListSlot, TheEntryOutlivesTheListThroughItsSlot) {
  auto l = std::make_unique<EntryList>();
  l->pushFront({"old", "", 1});
  EntryList::Slot slot;
  l->pushFront({std::string(100, 'n'), std::string(100, 'm'), 2}, slot);
  EXPECT_EQ(&slot.entry(), &*l->begin());
  l->removeAt(0);
  l.reset();
  EXPECT_EQ(slot.entry().Name, std::string(100, 'n'));
  EXPECT_EQ(slot.entry().Id, 2);
  EntryList::Slot unused;  // never linked: frees its storage itself (the leak checker sees it)
}

TEST(EntryListTree, IndexOfGivesTheFirstOfEqualIds) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {3, 0}, {5, 1}, {9, 3}, {4, -1}, {0, -1}, {INT64_MIN, -1}, {INT64_MAX, -1}};
  EntryList l = listOf({3, 5, 3, 9, 5});
  for (auto [key, want] : cases) EXPECT_EQ(l.indexOf(key), want) << key;
  EXPECT_EQ(EntryList{}.indexOf(1), -1);
}

// The guestbook's order: posted ids falling, then what is left of the seeds 1 and 2 in rising
// order. On such a list the search looks at a few nodes per level of the tree, not at the list,
// after at most the chain of newest entries in front of it (which kLast leaves part-full).
TEST(EntryListTree, SearchOnTheGuestbookOrderIsADescent) {
  constexpr std::int64_t kLast = 200'030;
  EntryList l = listOf({1, 2});
  for (std::int64_t v = 3; v <= kLast; ++v) l.pushFront({"", "", v});
  for (std::int64_t gone : std::vector<std::int64_t>{kLast, 3, 1, 100'000})
    l.removeAt(static_cast<std::size_t>(l.indexOf(gone)));

  std::vector<std::int64_t> seen = idsOf(l);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kLast - 4));
  for (std::size_t k = 1; k + 1 < seen.size(); ++k) ASSERT_GT(seen[k - 1], seen[k]) << k;
  EXPECT_EQ(seen.back(), 2);

  std::size_t depth = l.depth();
  EXPECT_LE(depth, depthBound(seen.size()));
  ASSERT_GT(l.chainLength(), 0u);
  EXPECT_LT(l.chainLength(), EntryList::kFrontSize);
  const std::int64_t probes[] = {kLast - 1, 4, 2, 99'999, 100'001, 150'000, kLast, 100'000, 1, 0};
  for (std::int64_t probe : probes) {
    std::size_t visited = 0;
    std::int64_t at = l.indexOf(probe, &visited);
    auto want = std::find(seen.begin(), seen.end(), probe);
    EXPECT_EQ(at, want == seen.end() ? -1 : want - seen.begin()) << probe;
    EXPECT_LE(visited, 4 * depth + l.chainLength()) << probe;
  }
}

// Random pushes (ids drawn from a small range, so equal ids occur), removals and snapshots,
// each compared with a vector doing the same.
TEST(EntryListTree, MatchesAVectorModel) {
  std::mt19937_64 rng(20261228);
  EntryList l;
  std::vector<std::int64_t> model;
  std::vector<std::pair<EntryList, std::vector<std::int64_t>>> snapshots;
  for (int step = 0; step < 20'000; ++step) {
    auto roll = rng() % 10;
    if (roll < 6 || model.empty()) {
      std::int64_t v = static_cast<std::int64_t>(rng() % 500);
      l.pushFront({"", "", v});
      model.insert(model.begin(), v);
    } else {
      std::size_t pos = rng() % model.size();
      l.removeAt(pos);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    if (step % 1000 == 0) snapshots.emplace_back(l, model);
    if (step % 97 == 0) {
      ASSERT_EQ(idsOf(l), model) << step;
      for (int q = 0; q < 20; ++q) {
        std::int64_t key = static_cast<std::int64_t>(rng() % 520);
        auto want = std::find(model.begin(), model.end(), key);
        ASSERT_EQ(l.indexOf(key), want == model.end() ? -1 : want - model.begin()) << key;
      }
    }
  }
  EXPECT_EQ(l.size(), model.size());
  EXPECT_LE(l.depth(), depthBound(model.size()));
  EXPECT_LT(l.chainLength(), EntryList::kFrontSize);
  for (auto& [snap, want] : snapshots) EXPECT_EQ(idsOf(snap), want);
}

// Threads take snapshots of one list that keeps changing under a lock, read them and drop them
// while the others and the list drop theirs: every node is freed once, after its last reader
// (the race detector checks the ordering under make test-tsan).
TEST(EntryListTree, SnapshotsOnManyThreadsWhileTheListChanges) {
  std::mutex lock;
  EntryList l;
  for (std::int64_t v = 1; v <= 2000; ++v) l.pushFront({"x", "y", v});
  std::int64_t next = 2001;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        EntryList snap;
        {
          std::lock_guard g(lock);
          snap = l;
          if (i % 2 == 0)
            l.pushFront({"x", "y", next++});
          else if (!l.empty())
            l.removeAt((static_cast<std::size_t>(i) * 7 + static_cast<std::size_t>(t)) % l.size());
        }
        std::size_t n = 0;
        for (const Entry& e : snap) n += e.Name.size();
        EXPECT_EQ(n, snap.size());
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(l.size(), 2000u);
}

}  // namespace
