// The guestbook: a page of entries kept in memory, a form that adds one, a button that deletes
// one, and two static directories, served on port 1337 from the deployment's templates.

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entry_list.hpp"
#include "tmpl/set.hpp"
#include "tmpl/value.hpp"
#include "util/decimal.hpp"
#include "web/app.hpp"
#include "web/context.hpp"
#include "web/logger.hpp"
#include "web/renderer.hpp"
#include "web/request_logger.hpp"
#include "web/static.hpp"

// ---- The data model -------------------------------------------------------------------------

struct Data {
  EntryList Entries;

  // Position of the first entry with `id`, or -1.
  std::int64_t indexOf(std::int64_t id) const { return Entries.indexOf(id); }
};

struct FormData {
  std::map<std::string, std::string> Values;
  std::map<std::string, std::string> Errors;
};

struct Page {
  ::Data Data;
  FormData Form;
};

// What "index" reads of a snapshot: the same records, with the entries laid out in order.
struct DataView {
  std::vector<const Entry*> Entries;
};
struct PageView {
  DataView Data;
  const FormData* Form;
};

// The names the templates see; nothing else of these records is reachable from a template.
template <>
struct tmpl::Record<Entry> {
  static constexpr std::string_view name = "main.Entry";
  static constexpr auto fields =
      std::tuple{tmpl::field("Name", &Entry::Name), tmpl::field("Message", &Entry::Message),
                 tmpl::field("Id", &Entry::Id)};
};
template <>
struct tmpl::Record<DataView> {
  static constexpr std::string_view name = "main.Data";
  static constexpr auto fields = std::tuple{tmpl::field("Entries", &DataView::Entries)};
};
template <>
struct tmpl::Record<FormData> {
  static constexpr std::string_view name = "main.FormData";
  static constexpr auto fields = std::tuple{tmpl::field("Values", &FormData::Values),
                                            tmpl::field("Errors", &FormData::Errors)};
};
template <>
struct tmpl::Record<PageView> {
  static constexpr std::string_view name = "main.Page";
  static constexpr auto fields =
      std::tuple{tmpl::field("Data", &PageView::Data), tmpl::field("Form", &PageView::Form)};
};

// The page lock guards the entry list of the one page record and the counter `id`.
std::mutex pageLock;
std::int64_t id = 0;

// Takes the next id; the caller holds the page lock (start-up excepted, when nothing runs).
Entry newEntry(std::string name, std::string message) {
  ++id;
  return Entry{std::move(name), std::move(message), id};
}

Data newData() {
  Entry first = newEntry("Ada Ray", "Lovely little page");
  Entry second = newEntry("Sam Oz", "Greetings from the other side");
  Data d;
  d.Entries.pushFront(std::move(second));
  d.Entries.pushFront(std::move(first));
  return d;
}

FormData newFormData() { return FormData{}; }

Page newPage() {
  Page p;
  p.Data = newData();
  p.Form = newFormData();
  return p;
}

// ---- The renderer ---------------------------------------------------------------------------

struct Templates final : web::Renderer {
  std::unique_ptr<tmpl::Set> templates;

  web::Error Render(std::string& w, std::string_view name, const tmpl::Value& data,
                    web::Context&) override {
    tmpl::Error err = templates->execute(w, name, data);
    if (err) return web::newError(err.text());
    return {};
  }
};

// Start-up cannot go on without its templates: report like a crash and exit with status 2.
[[noreturn]] void panic(std::string_view text) {
  std::string out = "panic: ";
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out += '\t';
  }
  out += "\n\n";
  (void)!::write(STDERR_FILENO, out.data(), out.size());
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::_Exit(2);
}

std::shared_ptr<Templates> newTemplate() {
  auto parsed = tmpl::parseGlob("views/*.html");
  if (!parsed.set) panic(parsed.error.text());
  auto t = std::make_shared<Templates>();
  t->templates = std::move(parsed.set);
  return t;
}

// ---- The handlers ---------------------------------------------------------------------------

asio::awaitable<web::Error> showIndex(web::Context& c, Page& page) {
  Page snapshot;
  {
    std::lock_guard lock(pageLock);
    snapshot = page;
  }
  // Laying the entries out grows with the list like the render does, so it runs where the
  // render runs: on the worker pool for a long page.
  web::Context::DataBuilder layOut = [&snapshot](const web::Context::Emit& emit) {
    PageView view{{}, &snapshot.Form};
    view.Data.Entries.reserve(snapshot.Data.Entries.size());
    for (const Entry& e : snapshot.Data.Entries) view.Data.Entries.push_back(&e);
    return emit(tmpl::valueOf(view));
  };
  co_return co_await c.render(200, "index", std::move(layOut));
}

asio::awaitable<web::Error> addEntry(web::Context& c, Page& page) {
  std::string name = co_await c.formValue("name");
  std::string message = co_await c.formValue("message");
  // Allocated here so that the page lock is held only to take the id and link the entry, which
  // the answer then reads from the list's own storage.
  EntryList::Slot slot;
  {
    std::lock_guard lock(pageLock);
    page.Data.Entries.pushFront(newEntry(std::move(name), std::move(message)), slot);
  }
  FormData form = newFormData();
  (void)co_await c.render(200, "form", tmpl::valueOf(form));
  co_return co_await c.render(200, "oob-entry", tmpl::valueOf(slot.entry()));
}

// One optional sign, then one or more ASCII digits; the whole signed 64-bit range.
std::optional<std::int64_t> parseId(std::string_view s) {
  return util::parseDecimal(s, util::DecimalSign::kPlusMinus);
}

asio::awaitable<web::Error> deleteEntry(web::Context& c, Page& page) {
  asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(1));
  co_await wait.async_wait(asio::use_awaitable);

  std::optional<std::int64_t> entryId = parseId(c.param("id"));
  if (!entryId) co_return co_await c.string(400, "Invalid ID");
  bool removed = false;
  {
    std::lock_guard lock(pageLock);
    std::int64_t i = page.Data.indexOf(*entryId);
    if (i >= 0) {
      page.Data.Entries.removeAt(static_cast<std::size_t>(i));
      removed = true;
    }
  }
  if (!removed) co_return co_await c.string(404, "Entry not found");
  co_return c.noContent(200);
}

// ---- Start-up -------------------------------------------------------------------------------

// Wires the application into `e`: the request logger around every route, the page with its
// two seed entries, the renderer over views/*.html (exits with status 2 when a template
// cannot be read or parsed), the static directories and the three routes, in that order.
// Serving is left to the caller.
void setUp(web::App& e, Page& page) {
  e.use(web::newRequestLogger());
  page = newPage();
  e.setRenderer(newTemplate());
  web::registerStatic(e, "/css", "css");
  web::registerStatic(e, "/images", "images");
  e.add("GET", "/", [&page](web::Context& c) { return showIndex(c, page); });
  e.add("POST", "/guestbook", [&page](web::Context& c) { return addEntry(c, page); });
  e.add("DELETE", "/guestbook/:id", [&page](web::Context& c) { return deleteEntry(c, page); });
}

// Blocks of at least this size are mapped on their own and unmapped when freed. The allocator
// would otherwise raise its threshold to the largest block freed so far (up to 32 MiB), after
// which every upload, large body or long page stays in the heap, and freed heap memory is
// handed back only from its top: a burst of large uploads would keep its peak for good.
constexpr int kMmapThreshold = 1 << 20;
// Free memory kept at the top of a heap before it is given back: large enough that the churn
// of ordinary requests does not shrink and grow the heap all the time.
constexpr int kTrimThreshold = 4 << 20;

void tuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

#ifndef GUESTBOOK_NO_MAIN
int main() {
  tuneAllocator();
  web::App e;
  static Page page;
  setUp(e, page);
  e.logger().fatal(e.start(":1337"));
}
#endif
