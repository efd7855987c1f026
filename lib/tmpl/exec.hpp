#pragma once

// Executing a prepared template tree.

#include <cstdint>
#include <string>

#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

// Bounds on one execution, so that a hostile or mistaken template cannot run forever or
// exhaust the stack. Besides maxDepth, nested calls, control structures and parentheses
// stop with "exceeded maximum template depth (out of stack)" when the executing thread's
// stack runs short (see stack.hpp).
struct ExecLimits {
  int maxDepth = 1000;         // nested {{template}} calls
  std::uint64_t maxSteps = 0;  // range iterations plus template calls; 0 = no bound
};

namespace detail {

// Runs `tree` with `data` as dot, appending to `out`. Calls follow TemplateNode::resolved;
// a call whose target is null fails. On failure the output made so far stays in `out` and
// the error reads "template: FILE:LINE:COL: executing \"NAME\" at <TEXT>: DESCRIPTION".
Error execute(std::string& out, const Tree& tree, const Value& data, const ExecLimits& limits);

}  // namespace detail

}  // namespace tmpl
