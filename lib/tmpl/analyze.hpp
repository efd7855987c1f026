#pragma once

// The escaping analysis: prepares a parsed template for execution as HTML.
//
// What it relies on from the rest of the engine:
//   - Tree, ListNode, TextNode, ActionNode, BranchNode, TemplateNode (ast.hpp): the copy given
//     to prepare() is the caller's to change; trees from PrepareEnv::lookup are never changed.
//   - ActionNode::escapers is applied with applyEscapers (escape.hpp) at execution; an action
//     whose pipeline declares or assigns variables prints nothing and gets no escapers.
//   - Execution follows TemplateNode::resolved; prepare() sets it on every call it reaches,
//     to the copy of the callee prepared for the call's context (null for an undefined name,
//     which execution reports when the call runs).
//   - prepare() runs under the set's lock; it keeps its bookkeeping to one call, so a callee
//     called from several templates gets one copy per calling context in each of them.

#include <optional>
#include <string>
#include <vector>

#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"
#include "tmpl/html_context.hpp"

namespace tmpl::detail {

// Analyses `tree` as HTML starting in element text: rewrites its text nodes (HTML comments
// removed), sets the escapers of every printing action, and points every {{template}} call
// at a copy of the callee prepared for the context of the call (made with env.keep, one per
// callee and context). Fails, with "template: NAME: DESCRIPTION", when the template ends
// anywhere but in element text, when branches end in different contexts, or when a value
// or a call stands where no context can be decided.
Error prepare(Tree& tree, const PrepareEnv& env);

// The escaper chain of a value printed in context `c`, or nothing when no value may stand
// there; `why` then says why.
std::optional<std::vector<EscaperId>> escapersFor(Context c, std::string& why);

// The context right after a value printed in context `c`.
Context afterValue(Context c);

// The context that stands for both `a` and `b` after branches, or nothing when they differ
// in a way that matters: a URL that may be at its start or in its path counts as at its
// start, and script where a '/' may mean either counts as undecided about it.
std::optional<Context> join(Context a, Context b);

}  // namespace tmpl::detail
