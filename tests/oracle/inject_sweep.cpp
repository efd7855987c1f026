// Runs every context of the injection grammar with every action group against the
// dictionary (one hostile value beside benign ones, and the split payloads that adjacent
// values can join) and prints, per context, the shortest case the oracle flags.
//
//   inject_sweep [CONTEXT-SUBSTRING]

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/inject_case.hpp"
#include "oracle/inject_grammar.hpp"

namespace {

// Payloads that only work when two adjacent values join them.
const oracle::CaseValues kSplits[] = {
    {"javascript", ":alert(1)", "", ""},     {"", "javascript:alert(1)", "", ""},
    {"java", "script:alert(1)", "", ""},     {"", "hidden", "", ""},
    {"", "onclick=alert(1)", "", ""},        {"javascript", "colon;alert(1)", "", ""},
    {"\x01", "javascript:alert(1)", "", ""}, {"", "", "", ""},
    {"", "", "javascript:alert(1)", ""},     {"", "", "script:alert(1)", ""},
    {"java", "", "script:alert(1)", ""},     {"", "", "hidden", ""},
};

// Makes a string fit for one line of the report: control bytes, DEL and bytes from 0x80 up become
// \xNN, so a line feed prints as \x0A. The loop variable is unsigned because a negative char would
// pass the first test and print with extra hex digits.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c >= 0x80) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oracle::grammar;
  const std::string_view only = argc > 1 ? argv[1] : "";
  const std::vector<std::string>& w = oracle::benignWords();
  std::size_t flagged = 0, contexts = 0;
  for (std::string_view context : kContexts) {
    if (context.find(only) == std::string_view::npos) continue;
    ++contexts;
    bool found = false;
    // Starts at the largest size_t, so the first flagged case always replaces it.
    std::size_t bestLen = ~std::size_t{0};
    std::string best;
    std::vector<std::string> groups;
    for (std::string_view group : kGroups) {
      // The bare "@" wrapper leaves the context as it is; the other wrappers are not tried here.
      const std::string source = caseTemplate(context, group, "@");
      std::vector<oracle::CaseValues> tries;
      for (const char* p : {"1", ""}) {
        // Only A is hostile here, with B and C kept at their benign words, so a difference between
        // the renders traces back to one value.
        for (std::string_view v : kDictionary) tries.push_back({std::string(v), w[1], w[2], p});
        for (const oracle::CaseValues& s : kSplits) tries.push_back({s.A, s.B, s.C, p});
      }
      bool groupFlagged = false;
      for (const oracle::CaseValues& v : tries) {
        const oracle::CaseResult r = oracle::checkTemplate(source, v);
        // A refused template produced no page to compare, so it does not count as flagged.
        if (r.refused || r.finding.empty()) continue;
        groupFlagged = true;
        // The size of a case is A, B and the group together: A of one character, B "aaa2" and
        // group "{{.A}}" make 1 + 4 + 6 = 11. On a tie the earlier case stays.
        const std::size_t len = v.A.size() + v.B.size() + group.size();
        if (len < bestLen) {
          // The source is cut before the "sub" definition, which is the same in each case, and the
          // finding is cut to its first line.
          bestLen = len;
          best = "  template: " + printable(source.substr(0, source.find("{{define"))) +
                 "\n  A=\"" + printable(v.A) + "\" B=\"" + printable(v.B) + "\" P=\"" + v.P +
                 "\"\n  hostile:  " + printable(r.hostile) +
                 "\n  finding:  " + r.finding.substr(0, r.finding.find('\n'));
        }
      }
      if (groupFlagged) groups.emplace_back(group);
      found = found || groupFlagged;
    }
    if (!found) continue;
    ++flagged;
    std::printf("CONTEXT %s\n  groups:", printable(context).c_str());
    for (const std::string& g : groups) std::printf(" %s", g.c_str());
    std::printf("\n%s\n\n", best.c_str());
  }
  std::printf("%zu of %zu contexts flagged\n", flagged, contexts);
  // The exit status is 0 even when contexts were flagged, so a calling script has to read the
  // printed count.
  return 0;
}
