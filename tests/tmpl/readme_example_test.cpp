// The example of lib/tmpl/README.md, run as it stands there.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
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
};

}  // namespace

// The unnamed namespace is closed above because a specialization of tmpl::Record must stand in a
// namespace that encloses tmpl. It must also come before valueOf(page) first needs it.
template <>
struct tmpl::Record<Entry> {
  static constexpr std::string_view name = "readme.Entry";
  static constexpr auto fields =
      std::tuple{tmpl::field("Name", &Entry::Name), tmpl::field("Message", &Entry::Message),
                 tmpl::field("Id", &Entry::Id)};
};
template <>
struct tmpl::Record<Page> {
  static constexpr std::string_view name = "readme.Page";
  static constexpr auto fields = std::tuple{tmpl::field("Entries", &Page::Entries)};
};

namespace {

// The body of the first fenced block opened with "```" + `tag`, without its last line break.
std::string fenced(const std::string& doc, const std::string& tag) {
  std::string open = "```" + tag + "\n";
  std::size_t start = doc.find(open);
  if (start == std::string::npos) return "";
  start += open.size();
  // The match begins at the line break before the closing fence, so that break is left out. With
  // no closing fence, end is npos and substr gives the rest of the document.
  std::size_t end = doc.find("\n```", start);
  return doc.substr(start, end - start);
}

TEST(TmplReadme, ExampleRendersAsShown) {
  std::ifstream in(std::string(TMPL_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  std::stringstream doc;
  doc << in.rdbuf();
  std::string source = fenced(doc.str(), "tmpl");
  std::string expected = fenced(doc.str(), "output");
  // fenced gives an empty string for a missing block, so a README that lost its example stops
  // here, before anything is parsed.
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(expected.empty());

  tmpl::SetResult r = tmpl::parseString("readme.html", source);
  ASSERT_FALSE(r.error) << r.error.text();
  // The message holds markup and an ampersand, so the comparison also covers how such characters
  // are written out.
  Page page{{Entry{"Ada", "<b>hi</b> & bye", 7}}};
  std::string out;
  tmpl::Error err = r.set->execute(out, "page", tmpl::valueOf(page));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(out, expected);

  // The else part, with no entries.
  Page empty;
  out.clear();
  ASSERT_FALSE(r.set->execute(out, "page", tmpl::valueOf(empty)));
  EXPECT_EQ(out, "<ul>\n  <li>no entries</li>\n</ul>");
}

}  // namespace
