#pragma once

// The parse tree of a template. Plain structs that own their children; a whole tree can be
// deep-copied (the escaping analysis keeps one prepared copy per calling context and
// rewrites the copy's text nodes and action escapers in place).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/escape.hpp"

namespace tmpl {

// A place in a template file: line counted from 1, col = bytes before it on its line.
struct Pos {
  int line = 0;
  int col = 0;
};

// The built-in functions; resolved when parsing, so execution never looks names up.
enum class Builtin : std::uint8_t {
  kAnd,
  kOr,
  kNot,
  kLen,
  kIndex,
  kSlice,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kPrint,
  kPrintln,
  kPrintf,
  kHtml,
  kJs,
  kUrlquery,
};

// The name a template uses for `fn` ("and", "printf", ...).
std::string_view builtinName(Builtin fn);

struct Pipeline;

// One operand of a command.
struct Arg {
  enum class Type : std::uint8_t {
    kDot,       // .
    kField,     // .A.B: `fields` applied to dot
    kVariable,  // $x or $x.A.B: slot `var`, then `fields`
    kNil,
    kBool,      // `b`
    kInt,       // `i`
    kString,    // `str`, escapes already decoded
    kPipe,      // (pipeline).A.B: `pipe`, then `fields`
    kFunction,  // a built-in name in the first place of a command: `fn`
  };

  Type type = Type::kNil;
  Pos pos;
  std::string text;  // the operand as written, for error messages
  std::vector<std::string> fields;
  std::vector<std::uint64_t> fieldKeys;  // detail::fieldKey of each of `fields`
  int var = -1;  // slot of the variable; 0 is "$", the value the template started with
  bool b = false;
  std::int64_t i = 0;
  std::string str;
  Builtin fn = Builtin::kPrint;
  std::unique_ptr<Pipeline> pipe;

  Arg clone() const;
};

// A function with its arguments, or a single operand.
struct Command {
  Pos pos;
  std::string text;
  std::vector<Arg> args;
};

// `$a, $b := cmd | cmd ...` or `$a = cmd | ...`; the result of each command is the last
// argument of the next.
struct Pipeline {
  Pos pos;
  std::string text;
  bool isAssign = false;              // `=`: sets existing variables; else `:=` declares new ones
  std::vector<int> vars;              // slots declared or assigned, in the order written
  std::vector<std::string> varNames;  // the same variables as written ("$x")
  std::vector<Command> cmds;

  Pipeline clone() const;
};

enum class NodeType : std::uint8_t {
  kList,
  kText,
  kAction,
  kIf,
  kRange,
  kWith,
  kTemplate,
  kBreak,
  kContinue,
};

struct Node {
  Node(NodeType t, Pos p) : type(t), pos(p) {}
  virtual ~Node() = default;
  virtual std::unique_ptr<Node> clone() const = 0;

  NodeType type;
  Pos pos;
};

struct ListNode final : Node {
  explicit ListNode(Pos p) : Node(NodeType::kList, p) {}
  std::unique_ptr<Node> clone() const override { return cloneList(); }
  std::unique_ptr<ListNode> cloneList() const;

  std::vector<std::unique_ptr<Node>> nodes;
};

// Text copied to the output as it stands.
struct TextNode final : Node {
  TextNode(Pos p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::unique_ptr<Node> clone() const override;

  std::string text;
};

// {{pipeline}}: prints the pipeline's value unless the pipeline declares or assigns.
// When `escapers` is not empty, the value goes through tmpl::applyEscapers (escape.hpp)
// instead of being printed plainly.
struct ActionNode final : Node {
  ActionNode(Pos p, Pipeline pl) : Node(NodeType::kAction, p), pipe(std::move(pl)) {}
  std::unique_ptr<Node> clone() const override;

  Pipeline pipe;
  std::vector<EscaperId> escapers;
};

// {{if}}, {{range}} and {{with}}. An "else if" / "else with" chain is an `elseList` that
// holds one If / With node. A range's variables are `pipe.vars` (element, or index and
// element).
struct BranchNode final : Node {
  BranchNode(NodeType t, Pos p) : Node(t, p) {}
  std::unique_ptr<Node> clone() const override;

  Pipeline pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;  // null without {{else}}
  bool elseChain = false;              // elseList came from "else if" / "else with"
};

struct Tree;

// {{template "name" pipeline}}. `resolved` is filled when the calling template is prepared,
// so that execution never looks a name up; it points at a tree the set keeps alive.
struct TemplateNode final : Node {
  TemplateNode(Pos p, std::string n) : Node(NodeType::kTemplate, p), name(std::move(n)) {}
  std::unique_ptr<Node> clone() const override;

  std::string name;
  bool hasPipe = false;
  Pipeline pipe;
  std::string text;  // the action as written
  const Tree* resolved = nullptr;
};

// {{break}} and {{continue}}, only inside a {{range}}.
struct LoopControlNode final : Node {
  LoopControlNode(NodeType t, Pos p) : Node(t, p) {}
  std::unique_ptr<Node> clone() const override;
};

// One named template: a file's top-level text, or a {{define}} / {{block}}.
struct Tree {
  std::string name;      // the template's name
  std::string fileName;  // base name of the file it came from (error messages)
  std::unique_ptr<ListNode> root;

  // A deep copy; `resolved` pointers of calls are copied as they are.
  std::unique_ptr<Tree> clone() const;
  // True when the template holds nothing but white space (comments leave no nodes).
  bool empty() const;
};

// The tree written back as template text in one canonical form (tests, debugging).
std::string format(const Tree& t);
std::string format(const Node& n);
std::string format(const Pipeline& p);

namespace detail {

// What the preparation of a template may use of its set: the parsed (never prepared)
// templates by name, and a store for new trees (the contextual copies of called templates)
// whose pointers stay valid as long as the set lives.
struct PrepareEnv {
  std::function<const Tree*(std::string_view name)> lookup;
  std::function<Tree*(std::unique_ptr<Tree>)> keep;
};

}  // namespace detail

}  // namespace tmpl
