/*
 * Makes deep copies of parse trees and writes trees back as template text. Copying starts at
 * Tree::clone and goes down through the virtual Node::clone, while Pipeline::clone and Arg::clone
 * call each other for parenthesised pipelines, so a copy shares no owned child with its source.
 * Formatting descends in the same way: the public format functions start with an empty string, and
 * the formatTo overloads append to it as they recurse. Neither path changes the tree it reads.
 */
#include "tmpl/ast.hpp"

#include "util/quote.hpp"

namespace tmpl {

std::string_view builtinName(Builtin fn) {
  switch (fn) {
    case Builtin::kAnd:
      return "and";
    case Builtin::kOr:
      return "or";
    case Builtin::kNot:
      return "not";
    case Builtin::kLen:
      return "len";
    case Builtin::kIndex:
      return "index";
    case Builtin::kSlice:
      return "slice";
    case Builtin::kEq:
      return "eq";
    case Builtin::kNe:
      return "ne";
    case Builtin::kLt:
      return "lt";
    case Builtin::kLe:
      return "le";
    case Builtin::kGt:
      return "gt";
    case Builtin::kGe:
      return "ge";
    case Builtin::kPrint:
      return "print";
    case Builtin::kPrintln:
      return "println";
    case Builtin::kPrintf:
      return "printf";
    case Builtin::kHtml:
      return "html";
    case Builtin::kJs:
      return "js";
    case Builtin::kUrlquery:
      return "urlquery";
  }
  // Reached only with a value that is none of the enumerators, since each of those returns above.
  return "";
}

// Written out by hand because `pipe` is a unique_ptr, which makes Arg move-only. A field added to
// Arg has to be added here too, or copies silently lose it.
Arg Arg::clone() const {
  Arg a;
  a.type = type;
  a.pos = pos;
  a.text = text;
  a.fields = fields;
  a.fieldKeys = fieldKeys;
  a.var = var;
  a.b = b;
  a.i = i;
  a.str = str;
  a.fn = fn;
  if (pipe) a.pipe = std::make_unique<Pipeline>(pipe->clone());
  return a;
}

Pipeline Pipeline::clone() const {
  Pipeline p;
  p.pos = pos;
  p.text = text;
  p.isAssign = isAssign;
  p.vars = vars;
  p.varNames = varNames;
  p.cmds.reserve(cmds.size());
  for (const Command& c : cmds) {
    Command& d = p.cmds.emplace_back();
    d.pos = c.pos;
    d.text = c.text;
    d.args.reserve(c.args.size());
    for (const Arg& a : c.args) d.args.push_back(a.clone());
  }
  return p;
}

std::unique_ptr<ListNode> ListNode::cloneList() const {
  auto l = std::make_unique<ListNode>(pos);
  l->nodes.reserve(nodes.size());
  for (const auto& n : nodes) l->nodes.push_back(n->clone());
  return l;
}

std::unique_ptr<Node> TextNode::clone() const { return std::make_unique<TextNode>(pos, text); }

std::unique_ptr<Node> ActionNode::clone() const {
  auto a = std::make_unique<ActionNode>(pos, pipe.clone());
  // The constructor takes only the position and the pipeline, so the escapers are carried over
  // separately.
  a->escapers = escapers;
  return a;
}

std::unique_ptr<Node> BranchNode::clone() const {
  auto b = std::make_unique<BranchNode>(type, pos);
  b->pipe = pipe.clone();
  if (list) b->list = list->cloneList();
  if (elseList) b->elseList = elseList->cloneList();
  b->elseChain = elseChain;
  return b;
}

std::unique_ptr<Node> TemplateNode::clone() const {
  auto t = std::make_unique<TemplateNode>(pos, name);
  t->hasPipe = hasPipe;
  if (hasPipe) t->pipe = pipe.clone();
  t->text = text;
  // Only the pointer is copied: until it is set again, the copy calls the same tree as the
  // original.
  t->resolved = resolved;
  return t;
}

std::unique_ptr<Node> LoopControlNode::clone() const {
  return std::make_unique<LoopControlNode>(type, pos);
}

std::unique_ptr<Tree> Tree::clone() const {
  auto t = std::make_unique<Tree>();
  t->name = name;
  t->fileName = fileName;
  if (root) t->root = root->cloneList();
  return t;
}

// A node other than text makes the template non-empty, even an action that would print nothing. A
// missing root and a root without nodes both count as empty; a form feed counts as content.
bool Tree::empty() const {
  if (!root) return true;
  for (const auto& n : root->nodes) {
    if (n->type != NodeType::kText) return false;
    for (char c : static_cast<const TextNode&>(*n).text)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

namespace {

// A string argument in double quotes: the quote, the backslash and control bytes escaped.
void quoteTo(std::string& out, std::string_view s) {
  out += '"';
  util::appendEscapedControls(out, s, "\\x");
  out += '"';
}

void formatTo(std::string& out, const Pipeline& p);

void formatArg(std::string& out, const Arg& a) {
  switch (a.type) {
    case Arg::Type::kDot:
      out += '.';
      return;
    case Arg::Type::kField:
      for (const auto& f : a.fields) out += '.' + f;
      return;
    case Arg::Type::kVariable:
    case Arg::Type::kPipe:
      if (a.type == Arg::Type::kPipe) {
        out += '(';
        formatTo(out, *a.pipe);
        out += ')';
      } else {
        // The name has no field of its own, so it is cut from the operand's text: "$x.A.B" gives
        // "$x", and "$x" without a dot is kept whole because substr(0, npos) takes everything. The
        // rest is then added from `fields`.
        auto dot = a.text.find('.');
        out += a.text.substr(0, dot);
      }
      for (const auto& f : a.fields) out += '.' + f;
      return;
    case Arg::Type::kNil:
      out += "nil";
      return;
    case Arg::Type::kBool:
      out += a.b ? "true" : "false";
      return;
    case Arg::Type::kInt:
      out += std::to_string(a.i);
      return;
    case Arg::Type::kString:
      quoteTo(out, a.str);
      return;
    case Arg::Type::kFunction:
      out += builtinName(a.fn);
      return;
  }
}

void formatTo(std::string& out, const Pipeline& p) {
  for (std::size_t i = 0; i < p.varNames.size(); ++i) {
    if (i) out += ", ";
    out += p.varNames[i];
  }
  if (!p.varNames.empty()) out += p.isAssign ? " = " : " := ";
  for (std::size_t i = 0; i < p.cmds.size(); ++i) {
    if (i) out += " | ";
    for (std::size_t j = 0; j < p.cmds[i].args.size(); ++j) {
      if (j) out += ' ';
      formatArg(out, p.cmds[i].args[j]);
    }
  }
}

void formatTo(std::string& out, const Node& n);

// Writes from the keyword on; the caller has already written "{{" or "{{else ". Needs `b.list` to
// be set. A chain such as {{if .A}}x{{else if .B}}y{{end}} has a single {{end}}, written by the
// innermost call, which is why the outer call returns early after the recursion.
void formatBranch(std::string& out, const BranchNode& b, std::string_view word) {
  out += word;
  out += ' ';
  formatTo(out, b.pipe);
  out += "}}";
  formatTo(out, *b.list);
  if (b.elseList) {
    // With any other number of nodes, a chain is written as a plain {{else}}; the size test also
    // guards nodes[0]. The keyword of the inner branch follows from the outer type.
    if (b.elseChain && b.elseList->nodes.size() == 1) {
      out += "{{else ";
      const auto& inner = static_cast<const BranchNode&>(*b.elseList->nodes[0]);
      formatBranch(out, inner, b.type == NodeType::kIf ? "if" : "with");
      return;
    }
    out += "{{else}}";
    formatTo(out, *b.elseList);
  }
  out += "{{end}}";
}

// The type tag decides each cast, so it must match the node's real class. Escapers and `resolved`
// leave no trace in the output: a prepared tree shows its rewritten text nodes but not how its
// values are escaped.
void formatTo(std::string& out, const Node& n) {
  switch (n.type) {
    case NodeType::kList:
      for (const auto& c : static_cast<const ListNode&>(n).nodes) formatTo(out, *c);
      return;
    case NodeType::kText:
      out += static_cast<const TextNode&>(n).text;
      return;
    case NodeType::kAction:
      out += "{{";
      formatTo(out, static_cast<const ActionNode&>(n).pipe);
      out += "}}";
      return;
    case NodeType::kIf:
      out += "{{";
      formatBranch(out, static_cast<const BranchNode&>(n), "if");
      return;
    case NodeType::kRange:
      out += "{{";
      formatBranch(out, static_cast<const BranchNode&>(n), "range");
      return;
    case NodeType::kWith:
      out += "{{";
      formatBranch(out, static_cast<const BranchNode&>(n), "with");
      return;
    case NodeType::kTemplate: {
      const auto& t = static_cast<const TemplateNode&>(n);
      out += "{{template ";
      quoteTo(out, t.name);
      if (t.hasPipe) {
        out += ' ';
        formatTo(out, t.pipe);
      }
      out += "}}";
      return;
    }
    case NodeType::kBreak:
      out += "{{break}}";
      return;
    case NodeType::kContinue:
      out += "{{continue}}";
      return;
  }
}

}  // namespace

std::string format(const Tree& t) { return t.root ? format(*t.root) : std::string(); }

std::string format(const Node& n) {
  std::string out;
  formatTo(out, n);
  return out;
}

std::string format(const Pipeline& p) {
  std::string out;
  formatTo(out, p);
  return out;
}

}  // namespace tmpl
