/*
 * Turns the tokens of one template file into syntax trees by recursive descent, one tree per
 * template name. `parseFile` runs the lexer, then the parser; `parseList` collects nodes, and
 * `parseAction` picks the construct, going back into `parseList` for bodies and into
 * `parsePipeline` for expressions. Variables are resolved during the parse to positions in a
 * shared stack of names, so a construct that opens a scope must cut or restore that stack when it
 * closes. Failures travel up as false or null, and the message is turned into a file and line
 * prefix at the end.
 */
#include "tmpl/parse.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "tmpl/lex.hpp"
#include "tmpl/stack.hpp"
#include "tmpl/value.hpp"
#include "util/quote.hpp"

namespace tmpl {

namespace {

using detail::Tok;
using detail::Token;

struct Builtins {
  std::string_view name;
  Builtin fn;
};
constexpr Builtins kBuiltins[] = {
    {"and", Builtin::kAnd},     {"or", Builtin::kOr},           {"not", Builtin::kNot},
    {"len", Builtin::kLen},     {"index", Builtin::kIndex},     {"slice", Builtin::kSlice},
    {"eq", Builtin::kEq},       {"ne", Builtin::kNe},           {"lt", Builtin::kLt},
    {"le", Builtin::kLe},       {"gt", Builtin::kGt},           {"ge", Builtin::kGe},
    {"print", Builtin::kPrint}, {"println", Builtin::kPrintln}, {"printf", Builtin::kPrintf},
    {"html", Builtin::kHtml},   {"js", Builtin::kJs},           {"urlquery", Builtin::kUrlquery},
};

// Lets parseOperand refuse a keyword as "unexpected" before it searches the function table, where
// it would be reported as not defined. true, false and nil are absent because they are handled
// earlier.
bool isKeyword(std::string_view s) {
  return s == "if" || s == "else" || s == "end" || s == "range" || s == "with" || s == "define" ||
         s == "template" || s == "block" || s == "break" || s == "continue";
}

// A parsed definition with the line it starts on (for repeated-name errors).
struct Def {
  std::unique_ptr<Tree> tree;
  // 1 for the file's own tree, otherwise the line of the `{{` that opens the define or block.
  int line = 1;
};

// Parses one file per object. The text behind fileName_ and src_ must outlive it, and toks_ must
// end in kEof, as a successful lex leaves it. toks_ does not change after construction, so a
// reference to a token stays valid after next(); many methods here rely on that.
class Parser {
 public:
  Parser(std::string_view fileName, std::string_view src, std::vector<Token> toks)
      : fileName_(fileName), src_(src), toks_(std::move(toks)) {
    for (std::size_t i = 0; i < src_.size(); ++i)
      if (src_[i] == '\n') lineStarts_.push_back(i + 1);
  }

  Pos posOf(std::size_t off) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), off);
    std::size_t line = static_cast<std::size_t>(it - lineStarts_.begin());
    std::size_t start = line == 0 ? 0 : lineStarts_[line - 1];
    return Pos{static_cast<int>(line) + 1, static_cast<int>(off - start)};
  }

  bool parseTop(std::vector<Def>& defs) {
    auto top = std::make_unique<Tree>();
    top->name = std::string(fileName_);
    top->fileName = top->name;
    top->root = std::make_unique<ListNode>(Pos{1, 0});
    resetScope();
    defs_ = &defs;
    std::string stop;
    if (!parseList(*top->root, stop, true)) return false;
    Def d;
    d.tree = std::move(top);
    d.line = 1;
    // Added last, after every definition in the file, which is why addDef needs the flag to put it
    // in front.
    return addDef(std::move(d), false);
  }

  std::string error;
  int errorLine = 1;

 private:
  const Token& peek(std::size_t k = 0) const {
    // Looking past the end yields the final kEof token, so callers can look ahead without a bounds
    // check.
    std::size_t i = std::min(pos_ + k, toks_.size() - 1);
    return toks_[i];
  }
  const Token& next() {
    const Token& t = toks_[pos_];
    // Stays on the last token once reached, so pos_ remains a valid index.
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }

  bool fail(const Token& at, std::string msg) { return failAt(at.off, std::move(msg)); }
  bool failAt(std::size_t off, std::string msg) {
    // The first message wins: it lies closest to the fault, and a caller that fails in turn must
    // not replace it.
    if (error.empty()) {
      error = std::move(msg);
      errorLine = posOf(off).line;
    }
    return false;
  }

  std::string tokText(const Token& t) const {
    // The kEof token covers no source bytes, so it needs a name for messages.
    if (t.t == Tok::kEof) return "EOF";
    return std::string(src_.substr(t.off, t.end - t.off));
  }

  void resetScope() {
    // `$` takes slot 0 in each template, and declared names get the slots after it. The slot is
    // the index in vars_ that nodes store.
    vars_.assign(1, "$");
    rangeDepth_ = 0;
  }

  // Parses nodes up to {{end}} or {{else}} (returned in `stop`), or EOF at the top level.
  bool parseList(ListNode& list, std::string& stop, bool top) {
    while (true) {
      const Token& t = peek();
      if (t.t == Tok::kEof) {
        if (top) return true;
        return fail(t, "unexpected EOF");
      }
      if (t.t == Tok::kText) {
        next();
        list.nodes.push_back(std::make_unique<TextNode>(posOf(t.off), t.val));
        continue;
      }
      // t is {{
      const Token& left = next();
      const Token& w = peek();
      if (w.t == Tok::kIdent && (w.val == "end" || w.val == "else")) {
        // The file itself was not opened by any construct, so there is nothing here for an end or
        // else to close.
        if (top) return fail(w, "unexpected {{" + w.val + "}}");
        next();
        stop = w.val;
        // After `end` the closing delimiter is consumed here. After `else` it is left, because
        // `if` or `with` may follow, which parseBranchBody decides.
        if (w.val == "end" && !expectRight("end")) return false;
        return true;
      }
      if (w.t == Tok::kIdent && w.val == "define") {
        // `top` is true only for the list that parseTop starts, so a define inside an if, a block
        // or another define is refused.
        if (!top || !atTopLevel_) return fail(w, "unexpected {{define}}: not at top level");
        next();
        if (!parseDefine(left)) return false;
        continue;
      }
      if (!parseAction(list, left)) return false;
    }
  }

  bool expectRight(std::string_view context) {
    const Token& t = peek();
    if (t.t != Tok::kRight)
      return fail(t, "unexpected \"" + tokText(t) + "\" in " + std::string(context));
    next();
    return true;
  }

  bool parseName(std::string_view word, std::string& name) {
    const Token& t = peek();
    if (t.t != Tok::kString)
      return fail(
          t, "expected quoted name after " + std::string(word) + "; found \"" + tokText(t) + "\"");
    name = t.val;
    next();
    return true;
  }

  // Parses a body as its own template (define, block): fresh variables, no enclosing range.
  bool parseBody(Tree& tree, const Token& left) {
    // The outer names are moved away, so the body cannot refer to variables around it. The saved
    // state is put back on failure as well as on success.
    auto savedVars = std::move(vars_);
    int savedDepth = rangeDepth_;
    bool savedTop = atTopLevel_;
    resetScope();
    atTopLevel_ = false;
    tree.fileName = std::string(fileName_);
    tree.root = std::make_unique<ListNode>(posOf(left.off));
    std::string stop;
    bool ok = parseList(*tree.root, stop, false);
    // parseList has just consumed the word `else`, so it is the token before pos_.
    if (ok && stop != "end") ok = fail(toks_[pos_ - 1], "unexpected {{else}}");
    vars_ = std::move(savedVars);
    rangeDepth_ = savedDepth;
    atTopLevel_ = savedTop;
    return ok;
  }

  bool parseDefine(const Token& left) {
    auto tree = std::make_unique<Tree>();
    if (!parseName("define", tree->name)) return false;
    if (!expectRight("define")) return false;
    if (!parseBody(*tree, left)) return false;
    Def d;
    d.tree = std::move(tree);
    d.line = posOf(left.off).line;
    // The definition is added once its body is complete, so a block inside it is listed before it.
    return addDef(std::move(d), true);
  }

  // Keeps one definition per name: two with content are an error, else content wins.
  bool addDef(Def d, bool laterInFile) {
    for (Def& old : *defs_) {
      if (old.tree->name != d.tree->name) continue;
      bool oldEmpty = old.tree->empty(), newEmpty = d.tree->empty();
      if (!oldEmpty && !newEmpty) {
        // parseFile puts "template: FILE:LINE: " in front, as for every other fault.
        errorLine = laterInFile ? d.line : old.line;
        error = "multiple definition of template ";
        util::appendQuoted(error, d.tree->name);
        return false;
      }
      // The new tree takes over the old position in the list. When the new one is the empty one,
      // it is dropped and the old stays.
      if (oldEmpty) old.tree = std::move(d.tree);
      return true;
    }
    // Definitions keep the order in which they were completed, and the file's own tree goes in
    // front of them. With a define of the same name the loop above has already returned, and no
    // new entry is made.
    if (laterInFile || defs_->empty())
      defs_->push_back(std::move(d));
    else
      defs_->insert(defs_->begin(), std::move(d));
    return true;
  }

  bool parseAction(ListNode& list, const Token& left) {
    const Token& w = peek();
    Pos at = posOf(left.off);
    if (w.t == Tok::kIdent) {
      if (w.val == "if" || w.val == "range" || w.val == "with") {
        next();
        NodeType type = w.val == "if"      ? NodeType::kIf
                        : w.val == "range" ? NodeType::kRange
                                           : NodeType::kWith;
        auto node = parseBranch(type, at, w.val);
        if (!node) return false;
        list.nodes.push_back(std::move(node));
        return true;
      }
      if (w.val == "template" || w.val == "block") {
        bool block = w.val == "block";
        next();
        auto node = std::make_unique<TemplateNode>(posOf(w.off), "");
        if (!parseName(w.val, node->name)) return false;
        // The argument is optional for both words, and passing false keeps declarations out of it.
        if (peek().t != Tok::kRight) {
          node->hasPipe = true;
          if (!parsePipeline(node->pipe, block ? "block" : "template", false)) return false;
        }
        // Source text from the keyword to the last token before the closing delimiter, such as
        // `template "x" .` without its braces.
        node->text = std::string(src_.substr(w.off, toks_[pos_ - 1].end - w.off));
        if (!expectRight(block ? "block" : "template")) return false;
        // A block is a definition and a call in one place: its body goes into a tree of its own,
        // and the surrounding list receives just the TemplateNode.
        if (block) {
          auto tree = std::make_unique<Tree>();
          tree->name = node->name;
          if (!parseBody(*tree, left)) return false;
          Def d;
          d.tree = std::move(tree);
          d.line = at.line;
          if (!addDef(std::move(d), true)) return false;
        }
        list.nodes.push_back(std::move(node));
        return true;
      }
      if (w.val == "break" || w.val == "continue") {
        next();
        // rangeDepth_ restarts at 0 in a define or block body, so a break there cannot refer to a
        // range around the block.
        if (rangeDepth_ == 0) return fail(w, "{{" + w.val + "}} outside {{range}}");
        if (!expectRight(w.val)) return false;
        list.nodes.push_back(std::make_unique<LoopControlNode>(
            w.val == "break" ? NodeType::kBreak : NodeType::kContinue, at));
        return true;
      }
    }
    // Whatever is not a construct is read as a pipeline. An unknown word therefore fails in
    // parseOperand as an undefined function.
    Pipeline pipe;
    if (!parsePipeline(pipe, "command", true)) return false;
    if (!expectRight("command")) return false;
    list.nodes.push_back(std::make_unique<ActionNode>(at, std::move(pipe)));
    return true;
  }

  std::unique_ptr<BranchNode> parseBranch(NodeType type, Pos at, const std::string& word) {
    auto node = std::make_unique<BranchNode>(type, at);
    // Each `else if` or `else with` recurses through here and counts as one more level, so an if
    // at the outermost level can have 199 such arms; the next finds nesting_ at 200 and fails.
    if (tooDeep()) {
      fail(toks_[pos_ - 1], "nesting too deep");
      return nullptr;
    }
    // Taken before the head is parsed, so a variable declared there, as in `{{if $x := .A}}`,
    // lives through the body and the else part and is dropped at the end. The counters are undone
    // on failure too.
    std::size_t scope = vars_.size();
    if (type == NodeType::kRange) ++rangeDepth_;
    ++nesting_;
    bool ok = parseBranchBody(*node, type, word);
    --nesting_;
    if (type == NodeType::kRange) --rangeDepth_;
    vars_.resize(scope);
    if (!ok) return nullptr;
    return node;
  }

  bool parseBranchBody(BranchNode& node, NodeType type, const std::string& word) {
    if (!parsePipeline(node.pipe, word, true)) return false;
    if (!expectRight(word)) return false;
    // Taken after the head, so its variables survive the cut between body and else part. In `{{if
    // $a := .X}}{{$b := 1}}{{else}}{{$c := 2}}{{end}}` $a has slot 1, and $b and $c each get slot
    // 2.
    std::size_t scope = vars_.size();
    node.list = std::make_unique<ListNode>(node.pos);
    std::string stop;
    bool saved = atTopLevel_;
    atTopLevel_ = false;
    bool ok = parseList(*node.list, stop, false);
    atTopLevel_ = saved;
    if (!ok) return false;
    vars_.resize(scope);
    if (stop == "end") return true;
    // {{else}}, {{else if ...}} or {{else with ...}}
    const Token& t = peek();
    node.elseList = std::make_unique<ListNode>(posOf(t.off));
    // A range takes no chained else: `{{else if}}` after it falls through to expectRight and fails
    // on the word `if`. An if may chain to a with, and the reverse.
    if (type != NodeType::kRange && t.t == Tok::kIdent && (t.val == "if" || t.val == "with")) {
      next();
      NodeType inner = t.val == "if" ? NodeType::kIf : NodeType::kWith;
      // The chain ends with the one {{end}} that closes it.
      auto chained = parseBranch(inner, posOf(t.off), t.val);
      if (!chained) return false;
      node.elseList->nodes.push_back(std::move(chained));
      // The inner branch has consumed the shared {{end}}, so this one must not look for another.
      node.elseChain = true;
      return true;
    }
    if (!expectRight("else")) return false;
    atTopLevel_ = false;
    // A loop's else part runs when there is nothing to iterate: no break or continue there.
    if (type == NodeType::kRange) --rangeDepth_;
    ok = parseList(*node.elseList, stop, false);
    // Within an outer range the depth stays above 0 in the else part, so a break there is accepted
    // and belongs to that outer loop.
    if (type == NodeType::kRange) ++rangeDepth_;
    atTopLevel_ = saved;
    if (!ok) return false;
    vars_.resize(scope);
    // Reached when a second plain {{else}} ends the else part.
    if (stop != "end") return fail(toks_[pos_ - 1], "unexpected {{else}}");
    return true;
  }

  // The bound on nesting, or a thread with less stack left than the nesting allows.
  bool tooDeep() const { return nesting_ >= kMaxNesting || stack_.low(); }

  int lookupVar(const std::string& name) const {
    // Searches from the back, so a redeclared name resolves to its latest declaration still in
    // scope.
    for (std::size_t i = vars_.size(); i-- > 0;)
      if (vars_[i] == name) return static_cast<int>(i);
    return -1;
  }

  // [decl :=|=] command { | command }. `context` names the construct for messages.
  bool parsePipeline(Pipeline& p, std::string_view context, bool allowDecl) {
    const Token& first = peek();
    p.pos = posOf(first.off);
    std::size_t startOff = first.off;
    std::vector<std::string> declared;
    if (allowDecl && first.t == Tok::kVar) {
      // Look ahead for `$x :=`, `$x =` or `$i, $e :=`.
      std::size_t k = 1;
      std::vector<std::string> names{first.val};
      // `k` counts the tokens of the variable list: 1 for `$x`, 3 for `$i, $e`. The token at `k`
      // decides whether this is a declaration or an assignment, or whether the variable is simply
      // the first operand; nothing is consumed until then.
      while (peek(k).t == Tok::kComma && peek(k + 1).t == Tok::kVar) {
        names.push_back(peek(k + 1).val);
        k += 2;
      }
      Tok op = peek(k).t;
      if (op == Tok::kDeclare || op == Tok::kAssign) {
        bool range = context == "range";
        // Two variables are allowed only for range; more than two are refused there as well.
        if (names.size() > 2 || (names.size() == 2 && !range))
          return fail(first, "too many declarations in " + std::string(context));
        if (op == Tok::kAssign && range) return fail(peek(k), "range can only declare variables");
        for (std::size_t j = 0; j < k; ++j) next();
        next();
        p.isAssign = op == Tok::kAssign;
        for (const std::string& n : names) {
          // `$` cannot be declared again, but it can be assigned, in which case it resolves to
          // slot 0.
          if (n == "$" && !p.isAssign) return fail(first, "can't declare $");
          p.varNames.push_back(n);
          if (p.isAssign) {
            // An assignment needs an existing variable, so its slot is known at once. A
            // declaration gets its slot after the commands have been parsed.
            int slot = lookupVar(n);
            if (slot < 0) return fail(first, "undefined variable \"" + n + "\"");
            p.vars.push_back(slot);
          }
        }
        declared = names;
      }
    }
    while (true) {
      Command cmd;
      const Token& ct = peek();
      cmd.pos = posOf(ct.off);
      if (!parseCommand(cmd)) return false;
      // parseCommand succeeds without arguments when it meets a terminator at once. `{{if}}` then
      // reports a missing value for if, and `{{.A |}}` one for command.
      if (cmd.args.empty()) {
        const Token& t = peek();
        if (t.t == Tok::kRight || t.t == Tok::kRParen || t.t == Tok::kPipe || t.t == Tok::kEof) {
          std::string what = p.cmds.empty() && context != "command" && context != "("
                                 ? std::string(context)
                                 : "command";
          return fail(t, "missing value for " + what);
        }
        return fail(t, "unexpected \"" + tokText(t) + "\" in operand");
      }
      cmd.text = std::string(src_.substr(ct.off, toks_[pos_ - 1].end - ct.off));
      p.cmds.push_back(std::move(cmd));
      if (peek().t != Tok::kPipe) break;
      next();
    }
    p.text = std::string(src_.substr(startOff, toks_[pos_ - 1].end - startOff));
    // Names enter the scope only now, so in `{{$x := $x}}` the right side means an earlier $x and
    // fails if there is none.
    if (!declared.empty() && !p.isAssign) {
      for (const std::string& n : declared) {
        p.vars.push_back(static_cast<int>(vars_.size()));
        vars_.push_back(n);
      }
    }
    return true;
  }

  bool parseCommand(Command& cmd) {
    while (true) {
      const Token& t = peek();
      if (t.t == Tok::kRight || t.t == Tok::kRParen || t.t == Tok::kPipe || t.t == Tok::kEof)
        return true;
      // Arguments must be separated by whitespace, so `"a""b"` is refused. An opening parenthesis
      // is exempt: `print(1)` reads as print with one argument.
      if (!cmd.args.empty() && !t.spaceBefore && t.t != Tok::kLParen)
        return fail(t, "unexpected \"" + tokText(t) + "\" in operand");
      Arg a;
      bool ok = parseOperand(a, cmd.args.empty());
      if (!ok) return false;
      cmd.args.push_back(std::move(a));
    }
  }

  // Field chain right after an operand: `.A.B` with no space before.
  void parseChain(Arg& a) {
    while (peek().t == Tok::kField && !peek().spaceBefore) a.fields.push_back(next().val);
  }

  bool parseOperand(Arg& a, bool firstInCommand) {
    const Token& t = peek();
    a.pos = posOf(t.off);
    switch (t.t) {
      case Tok::kDot:
        next();
        a.type = Arg::Type::kDot;
        // Catches `..Name`, which the lexer splits into a dot and a field; with a space between,
        // they are two operands.
        if (peek().t == Tok::kField && !peek().spaceBefore)
          return fail(peek(), "unexpected \"" + tokText(peek()) + "\" in operand");
        break;
      case Tok::kField:
        a.type = Arg::Type::kField;
        a.fields.push_back(next().val);
        parseChain(a);
        break;
      case Tok::kVar: {
        next();
        a.type = Arg::Type::kVariable;
        a.var = lookupVar(t.val);
        if (a.var < 0) return fail(t, "undefined variable \"" + t.val + "\"");
        parseChain(a);
        break;
      }
      case Tok::kString:
        next();
        a.type = Arg::Type::kString;
        a.str = t.val;
        break;
      case Tok::kInt:
        next();
        a.type = Arg::Type::kInt;
        a.i = t.num;
        break;
      case Tok::kLParen: {
        next();
        a.type = Arg::Type::kPipe;
        a.pipe = std::make_unique<Pipeline>();
        // Parentheses share the nesting counter with control structures, since both recurse on the
        // thread's stack.
        if (tooDeep()) return fail(t, "nesting too deep");
        ++nesting_;
        bool inner = parsePipeline(*a.pipe, "(", false);
        --nesting_;
        if (!inner) return false;
        if (peek().t != Tok::kRParen) {
          if (peek().t == Tok::kRight || peek().t == Tok::kEof)
            return fail(peek(), "unclosed left paren");
          return fail(peek(), "unexpected \"" + tokText(peek()) + "\" in parenthesized pipeline");
        }
        next();
        // Fields may follow the closing parenthesis directly, as in `(index .A 0).Name`, and apply
        // to the result of the pipeline.
        parseChain(a);
        break;
      }
      case Tok::kIdent: {
        if (t.val == "true" || t.val == "false") {
          next();
          a.type = Arg::Type::kBool;
          a.b = t.val == "true";
          break;
        }
        if (t.val == "nil") {
          next();
          a.type = Arg::Type::kNil;
          break;
        }
        if (isKeyword(t.val)) return fail(t, "unexpected \"" + t.val + "\" in operand");
        const Builtins* b = nullptr;
        for (const Builtins& e : kBuiltins)
          if (e.name == t.val) b = &e;
        if (!b) return fail(t, "function \"" + t.val + "\" not defined");
        // A function takes the operands after it as its arguments, so it may stand only first in a
        // command. `print len .A` is refused; `print (len .A)` is accepted.
        if (!firstInCommand)
          return fail(t, "function \"" + t.val + "\" used as an argument; call it in parentheses");
        next();
        a.type = Arg::Type::kFunction;
        a.fn = b->fn;
        break;
      }
      case Tok::kDeclare:
      case Tok::kAssign:
      case Tok::kComma:
        return fail(t, "unexpected \"" + tokText(t) + "\" in operand");
      default:
        return fail(t, "unexpected \"" + tokText(t) + "\" in operand");
    }
    // Runs from the operand's first token to the last one consumed, so it includes a field chain
    // or a whole parenthesized pipeline.
    a.text = std::string(src_.substr(t.off, toks_[pos_ - 1].end - t.off));
    // fieldKeys runs parallel to fields: the entry at an index belongs to the name at that index,
    // so both must change together.
    for (const std::string& f : a.fields) a.fieldKeys.push_back(detail::fieldKey(f));
    return true;
  }

  std::string_view fileName_;
  std::string_view src_;
  std::vector<Token> toks_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> lineStarts_;
  // Names in scope, in slot order. Entries are only added or cut at the end, which keeps the slots
  // already stored in nodes matching their names.
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  // Control structures and parentheses nest at most this deep in one template; the stack
  // guard stops the parse earlier on a thread with little stack.
  static constexpr int kMaxNesting = 200;
  int nesting_ = 0;
  detail::StackGuard stack_;
  bool atTopLevel_ = true;
  // The caller's list, set by parseTop; addDef needs it set before any definition completes.
  std::vector<Def>* defs_ = nullptr;
};

// Counts newlines before the offset, starting from 1. It serves lexer faults, which occur before
// there is a Parser with its line table; the offset is clamped to the text.
int lineOf(std::string_view src, std::size_t off) {
  return 1 + static_cast<int>(std::count(
                 src.begin(), src.begin() + static_cast<std::ptrdiff_t>(std::min(off, src.size())),
                 '\n'));
}

}  // namespace

ParsedFile parseFile(std::string_view fileName, std::string_view text) {
  ParsedFile result;
  auto prefix = [&](int line) {
    return "template: " + std::string(fileName) + ":" + std::to_string(line) + ": ";
  };
  detail::LexResult lexed = detail::lex(text);
  // Parsing needs the closing kEof token, and a failed lex leaves the list empty, so this return
  // must come before the Parser is built.
  if (!lexed.error.empty()) {
    result.error = prefix(lineOf(text, lexed.errorAt)) + lexed.error;
    return result;
  }
  Parser parser(fileName, text, std::move(lexed.tokens));
  std::vector<Def> defs;
  if (!parser.parseTop(defs)) {
    result.error = prefix(parser.errorLine) + parser.error;
    return result;
  }
  // Trees are handed over only after the whole file has parsed, so a result with an error holds
  // none.
  for (Def& d : defs) result.trees.push_back(std::move(d.tree));
  return result;
}

}  // namespace tmpl
