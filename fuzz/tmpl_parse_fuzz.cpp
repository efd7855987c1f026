// Parses arbitrary text as a template file and, when it parses, executes every template in
// it with a small fixed record: nothing may crash, hang or grow without bound.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/set.hpp"
#include "tmpl/value.hpp"

namespace {

struct Entry {
  std::string Name;
  std::string Message;
  std::int64_t Id = 0;
};

struct Page {
  std::vector<Entry> Entries;
  std::map<std::string, std::string> Values;
  std::shared_ptr<const Entry> Missing;
  bool Ok = true;
};

}  // namespace

template <>
struct tmpl::Record<Entry> {
  static constexpr std::string_view name = "fuzz.Entry";
  static constexpr auto fields =
      std::tuple{tmpl::field("Name", &Entry::Name), tmpl::field("Message", &Entry::Message),
                 tmpl::field("Id", &Entry::Id)};
};
template <>
struct tmpl::Record<Page> {
  static constexpr std::string_view name = "fuzz.Page";
  static constexpr auto fields =
      std::tuple{tmpl::field("Entries", &Page::Entries), tmpl::field("Values", &Page::Values),
                 tmpl::field("Missing", &Page::Missing), tmpl::field("Ok", &Page::Ok)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tmpl::SetResult r = tmpl::parseString("fuzz.html", text);
  if (!r.set) return 0;
  // Few steps and a shallow call depth keep each input fast and its output small.
  tmpl::ExecLimits limits;
  limits.maxDepth = 20;
  limits.maxSteps = 1000;
  r.set->setLimits(limits);
  static const Page page{{{"Ada", "<b>hi</b> & \"bye\"", 1}, {"", "\xff\x00</script>", -2}},
                         {{"k", "javascript:alert(1)"}},
                         nullptr,
                         true};
  for (const std::string& name : r.set->names()) {
    // Twice: the second run takes the prepared (or failed) template from the set.
    for (int i = 0; i < 2; ++i) {
      std::string out;
      (void)r.set->execute(out, name, tmpl::valueOf(page));
    }
  }
  return 0;
}
