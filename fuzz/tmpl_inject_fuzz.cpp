// Generated templates (a context of the page x a group of adjacent actions x a wrapper) with
// hostile values: the engine must escape each value so that the render keeps the structure
// of a benign render (no tag, attribute, script token or javascript:/data: URL of its own),
// or refuse the template at preparation. The checker is the oracle in tests/oracle, which
// shares no code with the engine's escaper.
//
// Input: byte 0 picks the context, byte 1 the action group, byte 2 the wrapper and the
// condition flag, bytes 3..5 a dictionary value for .A, .B, .C (bit 7: append fuzz bytes),
// bytes 6..7 split the rest into the fuzz bytes of .A, .B, .C.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "oracle/inject_case.hpp"
#include "oracle/inject_grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace oracle::grammar;
  const std::string_view context = kContexts[data[0] % std::size(kContexts)];
  const std::string source = caseTemplate(context, kGroups[data[1] % std::size(kGroups)],
                                          kWrappers[(data[2] >> 1) % std::size(kWrappers)]);

  std::string_view rest = in.substr(8);
  const std::size_t lenA = rest.empty() ? 0 : data[6] % (rest.size() + 1);
  const std::string_view fuzzA = rest.substr(0, lenA);
  rest.remove_prefix(lenA);
  const std::size_t lenB = rest.empty() ? 0 : data[7] % (rest.size() + 1);
  const std::string_view fuzzB = rest.substr(0, lenB);
  const std::string_view fuzzC = rest.substr(lenB);
  auto value = [](std::uint8_t sel, std::string_view fuzz) {
    const std::size_t i = (sel & 0x7F) % (std::size(kDictionary) + 1);
    std::string v = i < std::size(kDictionary) ? std::string(kDictionary[i]) : std::string();
    if (sel & 0x80) v += fuzz;
    return v;
  };
  oracle::CaseValues hostile{value(data[3], fuzzA), value(data[4], fuzzB), value(data[5], fuzzC),
                             (data[2] & 1) ? "1" : ""};

  const oracle::CaseResult r = oracle::checkTemplate(source, hostile);
  if (r.refused || r.finding.empty()) return 0;
  std::fprintf(stderr,
               "injection: %s\n  template: %s\n  A: %s\n  B: %s\n  C: %s\n  P: %s\n"
               "  benign:  %s\n  hostile: %s\n",
               r.finding.c_str(), source.c_str(), hostile.A.c_str(), hostile.B.c_str(),
               hostile.C.c_str(), hostile.P.c_str(), r.benign.c_str(), r.hostile.c_str());
  std::abort();
}
