/*
 * Renders the same source first with benign words and then with hostile values, and passes both
 * outputs to compareRenders. checkTemplate drives renderTemplate, which parses the source, copies
 * the values into a CaseData and executes the template on it. An error in the first render marks
 * the case as refused, while one in the second becomes a finding.
 */
#include "oracle/inject_case.hpp"

#include <tuple>

#include "oracle/html_oracle.hpp"
#include "tmpl/set.hpp"
#include "tmpl/value.hpp"

namespace {

struct CaseData {
  std::string A, B, C, P;
  std::vector<std::string> L;
};

}  // namespace

template <>
struct tmpl::Record<CaseData> {
  static constexpr std::string_view name = "oracle.Case";
  static constexpr auto fields =
      std::tuple{tmpl::field("A", &CaseData::A), tmpl::field("B", &CaseData::B),
                 tmpl::field("C", &CaseData::C), tmpl::field("P", &CaseData::P),
                 tmpl::field("L", &CaseData::L)};
};

namespace oracle {

const std::vector<std::string>& benignWords() {
  static const std::vector<std::string> kWords = {"aaa1", "aaa2", "aaa3"};
  return kWords;
}

std::string renderTemplate(std::string_view source, const CaseValues& values, std::string& error) {
  error.clear();
  tmpl::SetResult r = tmpl::parseString("case.html", source);
  if (r.error) {
    error = r.error.text();
    return "";
  }
  // L repeats A and B, so {{range .L}}{{.}}{{end}} prints what {{.A}}{{.B}} does, but through a
  // loop.
  const CaseData data{values.A, values.B, values.C, values.P, {values.A, values.B}};
  std::string out;
  // The output is returned even when execute reports an error, so callers must test error first.
  if (tmpl::Error e = r.set->execute(out, "case.html", tmpl::valueOf(data))) error = e.text();
  return out;
}

CaseResult checkTemplate(std::string_view source, const CaseValues& hostile) {
  CaseResult res;
  const std::vector<std::string>& w = benignWords();
  std::string error;
  res.benign = renderTemplate(source, {w[0], w[1], w[2], hostile.P}, error);
  if (!error.empty()) {
    res.refused = true;
    res.error = error;
    return res;
  }
  res.hostile = renderTemplate(source, hostile, error);
  // The source has already rendered with benign words, so this error came with the change of
  // values.
  if (!error.empty()) {
    res.finding = "the hostile render failed: " + error;
    return res;
  }
  res.finding = compareRenders(res.benign, res.hostile, w);
  return res;
}

}  // namespace oracle
