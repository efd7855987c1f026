// Rendering an index page of 10,000 entries: what one row costs once the template is prepared.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tmpl/set.hpp"
#include "tmpl/value.hpp"

namespace {

// Allocations since start, to show that a render allocates nothing per printed field.
std::atomic<std::size_t> gAllocations{0};

}  // namespace

// Replaces the global allocator for the whole program, so allocations of the library and of every
// thread count too; the benchmarks therefore take the difference of two readings around one
// render. Relaxed order is enough because the counter publishes no other data.
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken here for exhausted memory, so an empty
  // request asks for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must hand the block to free, since every block from the operator above comes from
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Entry {
  std::string Name;
  std::string Message;
  std::int64_t Id = 0;
};

struct List {
  std::vector<Entry> Entries;
};

struct FormData {
  std::map<std::string, std::string> Values;
  std::map<std::string, std::string> Errors;
};

struct Page {
  List Data;
  FormData Form;
};

}  // namespace

// The unnamed namespace is closed around these specialisations because tmpl::Record can be
// specialised only from a namespace that encloses it. The field strings are the names that the
// template's paths use, as in .Data.Entries, so a renamed string must change in kIndex too.
template <>
struct tmpl::Record<Entry> {
  static constexpr std::string_view name = "bench.Entry";
  static constexpr auto fields =
      std::tuple{tmpl::field("Name", &Entry::Name), tmpl::field("Message", &Entry::Message),
                 tmpl::field("Id", &Entry::Id)};
};
template <>
struct tmpl::Record<List> {
  static constexpr std::string_view name = "bench.List";
  static constexpr auto fields = std::tuple{tmpl::field("Entries", &List::Entries)};
};
template <>
struct tmpl::Record<FormData> {
  static constexpr std::string_view name = "bench.Form";
  static constexpr auto fields = std::tuple{tmpl::field("Values", &FormData::Values),
                                            tmpl::field("Errors", &FormData::Errors)};
};
template <>
struct tmpl::Record<Page> {
  static constexpr std::string_view name = "bench.Page";
  static constexpr auto fields =
      std::tuple{tmpl::field("Data", &Page::Data), tmpl::field("Form", &Page::Form)};
};

namespace {

// Sets the page length and also divides the time in report(), so the cost per row stays right when
// it changes.
constexpr int kRows = 10000;

// Each row prints five values, three of them the Id, so one page prints 50,000 row values.
const char kIndex[] = R"({{define "index"}}<!DOCTYPE html>
<html><head><title>Guestbook</title></head><body>
<form hx-post="/guestbook"><input name="name" value="{{.Form.Values.name}}"></form>
<ul id="entries">
{{- range .Data.Entries}}
<li id="entry-{{.Id}}"><b>{{.Name}}</b>: {{.Message}} <button hx-delete="/guestbook/{{.Id}}" hx-target="#entry-{{.Id}}">Delete</button></li>
{{- end}}
</ul></body></html>
{{end}})";

// Messages with markup to escape in every one, or plain sentences as most visitors write.
Page makePage(bool markup = true) {
  Page page;
  page.Data.Entries.reserve(kRows);
  // Row 0 becomes "Name 0" with Id 1. The flag changes only the message; names carry no markup in
  // either case.
  for (int i = 0; i < kRows; ++i)
    page.Data.Entries.push_back(Entry{
        "Name " + std::to_string(i),
        markup ? "A message <with> \"markup\" & more, #" + std::to_string(i)
               : "Thanks for a lovely evening, we will come back next summer " + std::to_string(i),
        i + 1});
  return page;
}

// Call it after the timing loop, when the iteration count is final. `bytes` and `allocations` are
// sums over all iterations, `pageSize` is the length of one render.
void report(benchmark::State& state, std::size_t bytes, std::size_t pageSize,
            std::size_t allocations) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Rate divides the rows by the elapsed time and invert turns that round, giving seconds per row:
  // 5 renders in 10 ms are 50,000 rows, so 2e-7, shown with a nano suffix as 200n.
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_page"] = static_cast<double>(pageSize);
  state.counters["allocs_per_page"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// The whole render as the application does it: prepared, contextually escaped.
void indexRender(benchmark::State& state, bool markup) {
  // Parsing and building the page come before the loop, so neither is timed or counted.
  tmpl::SetResult r = tmpl::parseString("index.html", kIndex);
  if (r.error) {
    state.SkipWithError(r.error.text().c_str());
    return;
  }
  Page page = makePage(markup);
  std::string out;
  std::size_t bytes = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    // Clearing keeps the string's capacity in practice, so growing the buffer weighs on the first
    // render and is averaged over the later ones.
    out.clear();
    const std::size_t before = gAllocations.load(std::memory_order_relaxed);
    tmpl::Error err = r.set->execute(out, "index", tmpl::valueOf(page));
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    if (err) {
      state.SkipWithError(err.text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
  }
  report(state, bytes, out.size(), allocations);
}

void BM_IndexRender(benchmark::State& state) { indexRender(state, true); }
BENCHMARK(BM_IndexRender)->Unit(benchmark::kMillisecond);

// Messages without markup: the escapers mostly copy.
void BM_IndexRenderPlainMessages(benchmark::State& state) { indexRender(state, false); }
BENCHMARK(BM_IndexRenderPlainMessages)->Unit(benchmark::kMillisecond);

// The executor alone: the parsed tree without escapers, so values print plainly.
void BM_IndexRenderUnescaped(benchmark::State& state) {
  tmpl::SetResult r = tmpl::parseString("index.html", kIndex);
  if (r.error) {
    state.SkipWithError(r.error.text().c_str());
    return;
  }
  const tmpl::Tree* tree = r.set->parsed("index");
  // The same markup page as BM_IndexRender, so the gap between the two results is what escaping
  // costs.
  Page page = makePage();
  std::string out;
  std::size_t bytes = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    out.clear();
    const std::size_t before = gAllocations.load(std::memory_order_relaxed);
    // Runs the tree directly instead of through the set's execute, which is what leaves the
    // escapers out.
    tmpl::Error err = tmpl::detail::execute(out, *tree, tmpl::valueOf(page), {});
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    if (err) {
      state.SkipWithError(err.text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
  }
  report(state, bytes, out.size(), allocations);
}
BENCHMARK(BM_IndexRenderUnescaped)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
