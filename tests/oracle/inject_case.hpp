#pragma once

// Runs one template through the engine twice, with benign words and with hostile values, and
// asks the oracle whether the hostile render kept the benign structure. Shared by the oracle's
// tests, the injection fuzz target and the browser corpus tool.

#include <string>
#include <string_view>
#include <vector>

namespace oracle {

// The data a case template sees: .A, .B, .C are printed; .P is only tested by conditions
// (the same in both renders, so both take the same branches); .L is the list {A, B}.
struct CaseValues {
  std::string A, B, C, P;
};

// The benign words that stand for .A, .B, .C.
const std::vector<std::string>& benignWords();

struct CaseResult {
  bool refused = false;  // the engine would not prepare (or parse) the template
  std::string error;     // the engine's error when refused
  std::string benign;    // the benign render
  std::string hostile;   // the hostile render
  std::string finding;   // "" when the structure held, else what the oracle saw
};

// Renders `source` as a file named "case.html" (its top-level body is the template).
CaseResult checkTemplate(std::string_view source, const CaseValues& hostile);

// One render of `source` with `values`: the output, or the engine's error in `error`.
std::string renderTemplate(std::string_view source, const CaseValues& values, std::string& error);

}  // namespace oracle
