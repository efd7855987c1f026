/*
 * Runs a parsed template tree against a data value and appends the output to a string. walk goes
 * through a node list, printing text and actions itself and passing the other nodes to node, which
 * recurses into walk for nested bodies. Pipelines are evaluated command by command, the result of
 * one becoming the last argument of the next. Variables of all active templates share one stack,
 * vars_, on which a template call opens a frame at base_. The first failure stores its message
 * through fail and unwinds as false or Flow::kFail; output written before it stays in the string.
 */
#include "tmpl/exec.hpp"

#include <charconv>
#include <span>
#include <vector>

#include "tmpl/escape.hpp"
#include "tmpl/escapers.hpp"
#include "tmpl/funcs.hpp"
#include "tmpl/stack.hpp"
#include "util/quote.hpp"

namespace tmpl::detail {

namespace {

// How a body ended. kBreak and kContinue pass up through nested bodies until a range takes them,
// and kFail means that err_ is already set.
enum class Flow { kNormal, kBreak, kContinue, kFail };

bool isBasic(Kind k) {
  return k == Kind::kNil || k == Kind::kBool || k == Kind::kInt || k == Kind::kString;
}

// Equality of two basic values; false with `err` set when they cannot be compared.
bool equalValues(const Value& a, const Value& b, bool& eq, std::string& err) {
  // Nil is settled before the kinds are checked, so comparing nil with a list gives false rather
  // than an error. Nil equals only nil.
  if (a.isNil() || b.isNil()) {
    eq = a.isNil() && b.isNil();
    return true;
  }
  for (const Value* v : {&a, &b}) {
    if (!isBasic(v->kind())) {
      err = "non-comparable type " + v->typeName();
      return false;
    }
  }
  // Nothing is converted: the integer 1 and the text "1" are an error, not unequal.
  if (a.kind() != b.kind()) {
    err = "incompatible types for comparison: " + a.typeName() + " and " + b.typeName();
    return false;
  }
  switch (a.kind()) {
    case Kind::kBool:
      eq = a.asBool() == b.asBool();
      break;
    case Kind::kInt:
      eq = a.asInt() == b.asInt();
      break;
    // Nil has been dealt with and both kinds are basic and equal, so only texts are left.
    default:
      eq = a.asString() == b.asString();
  }
  return true;
}

// Order of two integers or two texts (bytes); c < 0, 0 or > 0.
bool compareValues(const Value& a, const Value& b, int& c, std::string& err) {
  for (const Value* v : {&a, &b}) {
    if (v->kind() != Kind::kInt && v->kind() != Kind::kString) {
      err = "invalid type for comparison: " + v->typeName();
      return false;
    }
  }
  if (a.kind() != b.kind()) {
    err = "incompatible types for comparison: " + a.typeName() + " and " + b.typeName();
    return false;
  }
  if (a.kind() == Kind::kInt)
    c = a.asInt() < b.asInt() ? -1 : a.asInt() > b.asInt() ? 1 : 0;
  else
    c = a.asString().compare(b.asString());
  return true;
}

std::string intText(std::int64_t i) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  return std::string(buf, r.ptr);
}

// Nesting that would overflow the thread's stack fails like calls beyond the depth limit.
constexpr std::string_view kOutOfStack = "exceeded maximum template depth (out of stack)";

// The state of one execution. It keeps references to the output and the limits, which must outlive
// it, and is meant for a single run, since vars_ and steps_ are not reset.
class Exec {
 public:
  Exec(std::string& out, const ExecLimits& limits) : out_(out), limits_(limits) {}

  Error run(const Tree& tree, const Value& data) {
    tree_ = &tree;
    vars_.reserve(16);
    // Slot 0 of the outermost frame holds the data. The walk gets data itself rather than the
    // slot, because a later push may reallocate vars_ and leave a reference to the slot dangling.
    vars_.push_back(data);
    if (!tree.root) return {};
    if (walk(*tree.root, data) == Flow::kFail) return Error(std::move(err_));
    return {};
  }

 private:
  // Stores the message and returns false, so that a bool method can return the call directly; a
  // method that returns Flow must return kFail itself. The name and file come from tree_, which
  // therefore has to be the tree being executed.
  bool fail(Pos pos, std::string_view text, std::string_view desc) {
    err_ = "template: ";
    err_ += tree_->fileName;
    err_ += ':';
    err_ += intText(pos.line);
    err_ += ':';
    err_ += intText(pos.col);
    err_ += ": executing ";
    util::appendQuoted(err_, tree_->name);
    err_ += " at <";
    err_ += text;
    err_ += ">: ";
    err_ += desc;
    return false;
  }

  // Every nested body, call and parenthesis checks here before it goes deeper.
  bool deeper(Pos pos, std::string_view text) {
    if (stack_.low()) return fail(pos, text, kOutOfStack);
    return true;
  }

  // A limit of 0 turns counting off. Range passes and template calls count, text and actions do
  // not: with maxSteps 3, the fourth such event fails.
  bool step(Pos pos, std::string_view text) {
    if (limits_.maxSteps != 0 && ++steps_ > limits_.maxSteps)
      return fail(pos, text, "execution step limit exceeded");
    return true;
  }

  // Text and actions make up most of a template: they stay in this loop, the rest goes out
  // of line.
  Flow walk(const ListNode& list, const Value& dot) {
    // Variables declared in this list sit above mark and are dropped when it ends, however it
    // ends. Slot numbers used afterwards rely on the stack being back at this height.
    std::size_t mark = vars_.size();
    Flow f = Flow::kNormal;
    for (const auto& np : list.nodes) {
      const Node& n = *np;
      if (n.type == NodeType::kText) {
        out_.append(static_cast<const TextNode&>(n).text);
        continue;
      }
      if (n.type == NodeType::kAction) {
        if (action(static_cast<const ActionNode&>(n), dot)) continue;
        f = Flow::kFail;
        break;
      }
      f = node(n, dot);
      if (f != Flow::kNormal) break;
    }
    if (vars_.size() != mark) vars_.resize(mark);
    return f;
  }

  bool action(const ActionNode& a, const Value& dot) {
    // Evaluates and prints one action. The common shape, one command and no variables, avoids the
    // general pipeline path.
    Value v;
    const Pipeline& p = a.pipe;
    if (p.cmds.size() == 1 && p.vars.empty()) {
      const Command& c = p.cmds[0];
      // Reads args[0] without a test: a command must have at least one argument, the first being
      // the function or the value.
      const Arg& a0 = c.args[0];
      bool ok;
      // A single field of a record is fetched directly. If that fails, fields repeats the lookup
      // and writes the error message.
      if (c.args.size() == 1 && a0.type == Arg::Type::kField && a0.fields.size() == 1 &&
          dot.kind() == Kind::kRecord)
        ok = dot.fieldInto(a0.fields[0], a0.fieldKeys[0], v) || fields(dot, a0, v);
      else if (c.args.size() == 1 && a0.type != Arg::Type::kFunction)
        ok = evalArg(a0, dot, v);
      else
        ok = evalCommand(c, dot, nullptr, v);
      if (!ok) return false;
    } else {
      if (!evalPipeline(p, dot, v)) return false;
      // An action that declares or assigns variables prints nothing.
      if (!p.vars.empty()) return true;
    }
    if (!a.escapers.empty())
      applyEscapers(out_, a.escapers, v);
    else if (v.kind() == Kind::kString)
      out_.append(v.asString());
    else
      v.print(out_);
    return true;
  }

  // Handles the nodes that walk does not print itself. Text and actions appear here only to
  // complete the switch.
  [[gnu::noinline]] Flow node(const Node& n, const Value& dot) {
    switch (n.type) {
      case NodeType::kText:
      case NodeType::kAction:
        break;
      case NodeType::kIf:
      case NodeType::kWith: {
        const auto& b = static_cast<const BranchNode&>(n);
        if (!deeper(b.pipe.pos, b.pipe.text)) return Flow::kFail;
        // Taken before the condition is evaluated, so that a variable declared in it is visible in
        // both branches and gone after them.
        std::size_t mark = vars_.size();
        Value v;
        if (!evalPipeline(b.pipe, dot, v)) return Flow::kFail;
        Flow f = Flow::kNormal;
        // Only the main body of a with gets the value as its dot; an else body keeps the outer
        // one.
        if (v.truth())
          f = walk(*b.list, n.type == NodeType::kWith ? v : dot);
        else if (b.elseList)
          f = walk(*b.elseList, dot);
        vars_.resize(mark);
        return f;
      }
      case NodeType::kRange:
        return range(static_cast<const BranchNode&>(n), dot);
      case NodeType::kTemplate:
        return call(static_cast<const TemplateNode&>(n), dot);
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kList:
        if (!deeper(n.pos, "")) return Flow::kFail;
        return walk(static_cast<const ListNode&>(n), dot);
    }
    return Flow::kNormal;
  }

  // One pass of a range body with the loop variables set; false ends the loop.
  bool iteration(const BranchNode& b, std::size_t slots, const Value& key, const Value& elem,
                 Flow& f) {
    // A pass costs a step even when the body is empty, so a long loop that prints nothing still
    // meets the limit.
    if (!step(b.pipe.pos, b.pipe.text)) {
      f = Flow::kFail;
      return false;
    }
    // With one variable it receives the element, with two the key or index comes first. They are
    // set anew for each pass, so a change made by the body does not carry over to the next.
    if (slots == 1) {
      vars_[base_ + static_cast<std::size_t>(b.pipe.vars[0])] = elem;
    } else if (slots == 2) {
      vars_[base_ + static_cast<std::size_t>(b.pipe.vars[0])] = key;
      vars_[base_ + static_cast<std::size_t>(b.pipe.vars[1])] = elem;
    }
    f = walk(*b.list, elem);
    // A continue has done its work once the body has stopped. A break also ends the loop but stays
    // in f for range to clear.
    if (f == Flow::kContinue) f = Flow::kNormal;
    return f == Flow::kNormal;
  }

  [[gnu::noinline]] Flow range(const BranchNode& b, const Value& dot) {
    if (!deeper(b.pipe.pos, b.pipe.text)) return Flow::kFail;
    std::size_t mark = vars_.size();
    Value v;
    // evalCommands is used instead of evalPipeline, which would store the whole collection in the
    // loop variables. Empty slots are pushed for them below and iteration fills them.
    if (!evalCommands(b.pipe, dot, v)) return Flow::kFail;
    std::size_t slots = b.pipe.vars.size();
    for (std::size_t i = 0; i < slots; ++i) vars_.emplace_back();
    Flow f = Flow::kNormal;
    bool any = false;
    switch (v.kind()) {
      case Kind::kNil:
        break;
      case Kind::kList:
        for (std::size_t i = 0, n = v.listSize(); i < n; ++i) {
          any = true;
          if (!iteration(b, slots, Value::ofInt(static_cast<std::int64_t>(i)), v.at(i), f)) break;
        }
        break;
      case Kind::kMap:
        v.forEachEntry([&](std::string_view k, const Value& e) {
          any = true;
          return iteration(b, slots, Value::ofString(k), e, f);
        });
        break;
      case Kind::kInt:
        // An integer n gives 0 to n - 1, with the number as both key and element: 3 gives 0, 1, 2.
        // Zero or a negative number gives no pass and so leads to the else body.
        for (std::int64_t i = 0; i < v.asInt(); ++i) {
          any = true;
          Value iv = Value::ofInt(i);
          if (!iteration(b, slots, iv, iv, f)) break;
        }
        break;
      default:
        vars_.resize(mark);
        fail(b.pipe.pos, b.pipe.text, "range can't iterate over " + v.toString());
        return Flow::kFail;
    }
    // The loop's own break is cleared before the else body runs, so a break inside that else body
    // is returned and ends the enclosing range instead.
    if (f == Flow::kBreak) f = Flow::kNormal;
    if (f == Flow::kNormal && !any && b.elseList) f = walk(*b.elseList, dot);
    vars_.resize(mark);
    return f;
  }

  [[gnu::noinline]] Flow call(const TemplateNode& t, const Value& dot) {
    Value arg;
    // The argument is evaluated while base_ and tree_ still belong to the caller, since it may use
    // the caller's variables and its errors name the caller. Without a pipeline the called
    // template gets nil.
    if (t.hasPipe && !evalPipeline(t.pipe, dot, arg)) return Flow::kFail;
    if (!t.resolved) {
      fail(t.pos, t.text, "no such template \"" + t.name + "\"");
      return Flow::kFail;
    }
    // The outermost template does not count: maxDepth 2 allows a call within a call and refuses a
    // third level. Unlike maxSteps, a limit of 0 refuses every call.
    if (depth_ >= limits_.maxDepth) {
      fail(t.pos, t.text, "exceeded maximum template depth (" + intText(limits_.maxDepth) + ")");
      return Flow::kFail;
    }
    if (!deeper(t.pos, t.text) || !step(t.pos, t.text)) return Flow::kFail;
    const Tree* savedTree = tree_;
    std::size_t savedBase = base_;
    // Opens the new frame on top of the caller's variables. If vars_ holds 3 values, base_ becomes
    // 3, slot 0 at index 3 holds the argument and slot 1 will be at index 4; afterwards vars_
    // shrinks to 3 again and base_ gets its old value.
    base_ = vars_.size();
    vars_.push_back(arg);
    tree_ = t.resolved;
    ++depth_;
    Flow f = t.resolved->root ? walk(*t.resolved->root, arg) : Flow::kNormal;
    --depth_;
    vars_.resize(base_);
    base_ = savedBase;
    // After a failure the message is complete and execution ends, so tree_ need not be put back.
    if (f == Flow::kFail) return f;
    tree_ = savedTree;
    // A break or continue does not cross a template call: whatever the body ended with, the caller
    // goes on normally.
    return Flow::kNormal;
  }

  bool evalPipeline(const Pipeline& p, const Value& dot, Value& result) {
    if (!evalCommands(p, dot, result)) return false;
    if (p.vars.empty()) return true;
    // An assignment overwrites existing slots of the current frame. A declaration pushes new ones
    // without looking at the slot numbers, so the numbers in the tree must follow the order of the
    // pushes.
    if (p.isAssign) {
      for (int slot : p.vars) vars_[base_ + static_cast<std::size_t>(slot)] = result;
    } else {
      for (std::size_t i = 0; i < p.vars.size(); ++i) vars_.push_back(result);
    }
    return true;
  }

  bool evalCommands(const Pipeline& p, const Value& dot, Value& result) {
    if (p.cmds.size() == 1) return evalCommand(p.cmds[0], dot, nullptr, result);
    Value prev;
    for (std::size_t i = 0; i < p.cmds.size(); ++i) {
      // The result goes into a separate value, because "and" and "or" write to out before they
      // read the piped value; sharing one object would destroy that operand.
      Value r;
      if (!evalCommand(p.cmds[i], dot, i == 0 ? nullptr : &prev, r)) return false;
      prev = std::move(r);
    }
    result = std::move(prev);
    return true;
  }

  bool evalCommand(const Command& c, const Value& dot, const Value* last, Value& out) {
    // last is the piped value, null for the first command. Only a function can take it or further
    // arguments.
    const Arg& a0 = c.args[0];
    if (a0.type == Arg::Type::kFunction) return callBuiltin(c, dot, last, out);
    if (c.args.size() > 1 || last)
      return fail(a0.pos, a0.text, "can't give argument to non-function " + a0.text);
    return evalArg(a0, dot, out);
  }

  bool evalArg(const Arg& a, const Value& dot, Value& out) {
    switch (a.type) {
      case Arg::Type::kDot:
        out = dot;
        return true;
      case Arg::Type::kField:
        return fields(dot, a, out);
      case Arg::Type::kVariable:
        // Slots are relative to the current frame, so the same number means different variables in
        // caller and callee.
        return fields(vars_[base_ + static_cast<std::size_t>(a.var)], a, out);
      case Arg::Type::kNil:
        out = Value();
        return true;
      case Arg::Type::kBool:
        out = Value::ofBool(a.b);
        return true;
      case Arg::Type::kInt:
        out = Value::ofInt(a.i);
        return true;
      case Arg::Type::kString:
        out = Value::ofString(a.str);
        return true;
      case Arg::Type::kPipe: {
        if (!deeper(a.pos, a.text)) return false;
        Value v;
        // Parentheses use evalCommands and so set no variables. The field chain after them, as in
        // (index .a 0).b, is applied to the local result.
        if (!evalCommands(*a.pipe, dot, v)) return false;
        return fields(v, a, out);
      }
      case Arg::Type::kFunction:
        break;
    }
    return fail(a.pos, a.text, "function used as a value");
  }

  // Applies the field chain of `a` to `start` (which may be `out` itself).
  bool fields(const Value& start, const Arg& a, Value& out) {
    // cur is start for the first field and out from then on, so fieldInto may read from and write
    // to the same Value. The error text takes the type from cur after a failed fieldInto, which
    // must therefore leave out intact.
    const Value* cur = &start;
    for (std::size_t k = 0; k < a.fields.size(); ++k) {
      const std::string& f = a.fields[k];
      switch (cur->kind()) {
        case Kind::kRecord:
          if (!cur->fieldInto(f, a.fieldKeys[k], out))
            return fail(a.pos, a.text, "can't evaluate field " + f + " in type " + cur->typeName());
          break;
        case Kind::kMap: {
          // A missing key is not an error: a text takes its place, so a further field in the chain
          // fails as on any other text.
          std::optional<Value> r = cur->lookup(f);
          out = r ? std::move(*r) : Value::ofString("");
          break;
        }
        case Kind::kNil:
          return fail(a.pos, a.text, "nil value has no field " + f);
        default:
          return fail(a.pos, a.text, "can't evaluate field " + f + " in type " + cur->typeName());
      }
      cur = &out;
    }
    // True only when the chain is empty and start is a different object; otherwise out already
    // holds the result.
    if (cur != &out) out = start;
    return true;
  }

  // Puts the function's name before the message and reports the position of the whole command, not
  // of one argument.
  bool callError(const Command& c, std::string_view msg) {
    std::string desc = "error calling ";
    desc += builtinName(c.args[0].fn);
    desc += ": ";
    desc += msg;
    return fail(c.pos, c.text, desc);
  }

  bool arity(const Command& c, std::size_t got, std::size_t want, bool atLeast = false) {
    if (atLeast ? got >= want : got == want) return true;
    std::string msg = "wrong number of args for ";
    msg += builtinName(c.args[0].fn);
    msg += ": want ";
    if (atLeast) msg += "at least ";
    msg += intText(static_cast<std::int64_t>(want));
    msg += " got ";
    msg += intText(static_cast<std::int64_t>(got));
    return fail(c.pos, c.text, msg);
  }

  bool callBuiltin(const Command& c, const Value& dot, const Value* last, Value& out) {
    Builtin fn = c.args[0].fn;
    // args[0] is the function itself and is not counted; a piped value counts as the last
    // argument.
    std::size_t n = c.args.size() - 1 + (last ? 1 : 0);
    if (fn == Builtin::kAnd || fn == Builtin::kOr) {
      if (!arity(c, n, 1, true)) return false;
      // Left to right; the deciding operand is the result and the rest is not evaluated.
      for (std::size_t i = 1; i <= n; ++i) {
        if (i < c.args.size()) {
          if (!evalArg(c.args[i], dot, out)) return false;
        } else {
          out = *last;
        }
        // "or" stops at the first true operand and "and" at the first false one. If none decides,
        // out keeps the last operand: both "or false 7" and "and true 7" give 7.
        if (out.truth() == (fn == Builtin::kOr)) return true;
      }
      return true;
    }
    // The other functions evaluate all their arguments before the count is checked, so an error
    // inside an argument is reported ahead of a wrong number of arguments.
    std::vector<Value> argv;
    argv.reserve(n);
    for (std::size_t i = 1; i < c.args.size(); ++i) {
      if (!evalArg(c.args[i], dot, argv.emplace_back())) return false;
    }
    if (last) argv.push_back(*last);
    std::string err;
    switch (fn) {
      case Builtin::kNot:
        if (!arity(c, n, 1)) return false;
        out = Value::ofBool(!argv[0].truth());
        return true;
      case Builtin::kLen: {
        if (!arity(c, n, 1)) return false;
        const Value& x = argv[0];
        std::size_t len;
        switch (x.kind()) {
          case Kind::kString:
            // Counts bytes, not characters, which matches the positions that index and slice use
            // for texts.
            len = x.asString().size();
            break;
          case Kind::kList:
            len = x.listSize();
            break;
          case Kind::kMap:
            len = x.mapSize();
            break;
          default:
            return callError(c, "len of type " + x.typeName());
        }
        out = Value::ofInt(static_cast<std::int64_t>(len));
        return true;
      }
      case Builtin::kIndex:
        if (!arity(c, n, 1, true)) return false;
        return index(c, argv, out);
      case Builtin::kSlice:
        if (!arity(c, n, 1, true)) return false;
        return slice(c, argv, out);
      case Builtin::kEq: {
        if (!arity(c, n, 2, true)) return false;
        bool any = false;
        // Compares the first argument with the others and stops at the first match: eq 1 1 "a" is
        // true, while eq 1 "a" 1 fails on the text before it reaches the match.
        for (std::size_t i = 1; i < n && !any; ++i) {
          bool eq = false;
          if (!equalValues(argv[0], argv[i], eq, err)) return callError(c, err);
          any = eq;
        }
        out = Value::ofBool(any);
        return true;
      }
      case Builtin::kNe: {
        if (!arity(c, n, 2)) return false;
        bool eq = false;
        if (!equalValues(argv[0], argv[1], eq, err)) return callError(c, err);
        out = Value::ofBool(!eq);
        return true;
      }
      case Builtin::kLt:
      case Builtin::kLe:
      case Builtin::kGt:
      case Builtin::kGe: {
        if (!arity(c, n, 2)) return false;
        int cmp = 0;
        if (!compareValues(argv[0], argv[1], cmp, err)) return callError(c, err);
        bool r = fn == Builtin::kLt   ? cmp < 0
                 : fn == Builtin::kLe ? cmp <= 0
                 : fn == Builtin::kGt ? cmp > 0
                                      : cmp >= 0;
        out = Value::ofBool(r);
        return true;
      }
      case Builtin::kPrint:
      case Builtin::kPrintln:
      case Builtin::kHtml:
      case Builtin::kJs:
      case Builtin::kUrlquery: {
        // The arguments are first joined into one text, and html, js and urlquery then escape that
        // text as a whole. No arity check is needed, as the count is passed along even when it is
        // 0.
        std::string s;
        if (fn == Builtin::kPrintln)
          printlnTo(s, argv.data(), n);
        else
          printTo(s, argv.data(), n);
        if (fn == Builtin::kPrint || fn == Builtin::kPrintln) {
          out = Value::ofOwnedString(std::move(s));
          return true;
        }
        std::string e;
        if (fn == Builtin::kHtml)
          builtinHtml(e, s);
        else if (fn == Builtin::kJs)
          builtinJs(e, s);
        else
          builtinUrlquery(e, s);
        out = Value::ofOwnedString(std::move(e));
        return true;
      }
      case Builtin::kPrintf: {
        if (!arity(c, n, 1, true)) return false;
        // The arity check above guarantees that argv[0], the format, exists. The n - 1 values
        // after it are what it formats.
        if (argv[0].kind() != Kind::kString)
          return callError(c, "format must be a string, not " + argv[0].typeName());
        std::string s;
        printfTo(s, argv[0].asString(), argv.data() + 1, n - 1);
        out = Value::ofOwnedString(std::move(s));
        return true;
      }
      // Both returned before the switch and are listed only to complete it.
      case Builtin::kAnd:
      case Builtin::kOr:
        break;
    }
    return true;
  }

  bool index(const Command& c, const std::vector<Value>& argv, Value& out) {
    // Applies the keys from left to right, replacing x by the item found: index .a 1 2 takes item
    // 1 of .a and then item 2 of that. With no key the value itself is the result.
    Value x = argv[0];
    for (std::size_t k = 1; k < argv.size(); ++k) {
      const Value& key = argv[k];
      switch (x.kind()) {
        case Kind::kList:
        case Kind::kString: {
          if (key.kind() != Kind::kInt)
            return callError(c, "cannot index " + x.typeName() + " with " + key.typeName());
          std::size_t size = x.kind() == Kind::kList ? x.listSize() : x.asString().size();
          std::int64_t i = key.asInt();
          // The sign is tested before the cast, and an index equal to the size is already out of
          // range.
          if (i < 0 || static_cast<std::uint64_t>(i) >= size)
            return callError(c, "index out of range: " + intText(i));
          // A text yields the byte as an integer, so index "A" 0 is 65. Going through unsigned
          // char keeps bytes from 0x80 up positive.
          if (x.kind() == Kind::kList)
            x = x.at(static_cast<std::size_t>(i));
          else
            x = Value::ofInt(static_cast<unsigned char>(x.asString()[static_cast<std::size_t>(i)]));
          break;
        }
        case Kind::kMap: {
          if (key.kind() != Kind::kString)
            return callError(c, "cannot index " + x.typeName() + " with " + key.typeName());
          std::optional<Value> r = x.lookup(key.asString());
          x = r ? std::move(*r) : Value::ofString("");
          break;
        }
        case Kind::kNil:
          return callError(c, "index of nil");
        default:
          return callError(c, "can't index item of type " + x.typeName());
      }
    }
    out = std::move(x);
    return true;
  }

  bool slice(const Command& c, const std::vector<Value>& argv, Value& out) {
    const Value& x = argv[0];
    if (argv.size() > 3)
      return callError(
          c, "too many slice indexes: " + intText(static_cast<std::int64_t>(argv.size() - 1)));
    std::size_t size;
    if (x.kind() == Kind::kString)
      size = x.asString().size();
    else if (x.kind() == Kind::kList)
      size = x.listSize();
    else
      return callError(c, "can't slice item of type " + x.typeName());
    // Indexes left out keep these defaults: on 5 items, slice x 2 covers 2 to 5 and slice x 2 4
    // covers 2 to 4, the end not included.
    std::int64_t idx[2] = {0, static_cast<std::int64_t>(size)};
    for (std::size_t k = 1; k < argv.size(); ++k) {
      if (argv[k].kind() != Kind::kInt)
        return callError(c, "slice index must be an integer, not " + argv[k].typeName());
      idx[k - 1] = argv[k].asInt();
    }
    // Requires 0 <= start <= end <= size. Equal indexes are allowed and give an empty result; a
    // reversed pair such as 4 2 fails.
    if (idx[0] < 0 || idx[1] < idx[0] || static_cast<std::uint64_t>(idx[1]) > size)
      return callError(c, "slice indexes out of range: " + intText(idx[0]) + ":" + intText(idx[1]));
    auto i = static_cast<std::size_t>(idx[0]), j = static_cast<std::size_t>(idx[1]);
    out = x.kind() == Kind::kString ? x.subString(i, j) : x.subList(i, j);
    return true;
  }

  std::string& out_;
  const ExecLimits& limits_;
  StackGuard stack_;
  // The tree whose nodes are being walked; call switches it so that messages name the called
  // template.
  const Tree* tree_ = nullptr;
  // Frames of the active templates, one above the other. Pushing may move the elements, so no
  // reference into it may be held while a body runs.
  std::vector<Value> vars_;
  // Index in vars_ where the current template's frame, and so its slot 0, begins.
  std::size_t base_ = 0;
  int depth_ = 0;
  std::uint64_t steps_ = 0;
  std::string err_;
};

}  // namespace

// Uses a fresh Exec, so limits and variables start anew with each call.
Error execute(std::string& out, const Tree& tree, const Value& data, const ExecLimits& limits) {
  Exec e(out, limits);
  return e.run(tree, data);
}

}  // namespace tmpl::detail
