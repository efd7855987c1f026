#include "tmpl/analyze.hpp"

#include <map>
#include <memory>
#include <utility>

#include "tmpl/escape.hpp"
#include "tmpl/stack.hpp"

namespace tmpl::detail {

namespace {

void addAttrEscaper(std::vector<EscaperId>& chain, Context c) {
  if (c.delim == Delim::kDoubleQuote || c.delim == Delim::kSingleQuote ||
      c.delim == Delim::kEngineQuoted)
    chain.push_back(EscaperId::kHtmlAttr);
  else if (c.delim == Delim::kUnquoted)
    chain.push_back(EscaperId::kHtmlAttrUnquoted);
}

void addUrlEscapers(std::vector<EscaperId>& chain, UrlPart part) {
  switch (part) {
    case UrlPart::kStart:
    case UrlPart::kScheme:
      chain.push_back(EscaperId::kUrlScheme);
      chain.push_back(EscaperId::kUrlNormalize);
      break;
    case UrlPart::kQuery:
    case UrlPart::kFragment:
      chain.push_back(EscaperId::kUrlPart);
      break;
    default:
      chain.push_back(EscaperId::kUrlNormalize);
      break;
  }
}

// States where neither a value nor a called template can be placed.
const char* undecidable(State s) {
  switch (s) {
    case State::kTagName:
      return "inside a tag name";
    case State::kAttrName:
      return "inside an attribute name";
    case State::kAttrNameEnd:
      return "right after a value printed as an attribute name, where it would lengthen it";
    case State::kMarkup:
      return "inside a markup declaration";
    case State::kJsTemplate:
      return "inside a JS template literal";
    default:
      return nullptr;
  }
}

std::string actionText(const Node& n) { return format(n); }

// The built-in escaper that a pipeline ends in, if any.
std::optional<Builtin> finalEscaper(const Pipeline& p) {
  if (p.cmds.empty() || p.cmds.back().args.empty()) return std::nullopt;
  const Arg& first = p.cmds.back().args.front();
  if (first.type != Arg::Type::kFunction) return std::nullopt;
  if (first.fn == Builtin::kHtml || first.fn == Builtin::kJs || first.fn == Builtin::kUrlquery)
    return first.fn;
  return std::nullopt;
}

// A pipeline that already ends in the escaper its context needs is not escaped a second
// time: "{{.X | html}}" in element text prints what html made of it.
void dropRedundantStep(std::vector<EscaperId>& chain, const Pipeline& p, Context c) {
  const auto fn = finalEscaper(p);
  if (!fn || chain.empty()) return;
  const EscaperId first = chain.front();
  const bool same =
      (*fn == Builtin::kHtml && (first == EscaperId::kHtmlText ||
                                 (first == EscaperId::kHtmlAttr && c.attr != AttrKind::kHtml))) ||
      (*fn == Builtin::kJs && first == EscaperId::kJsString) ||
      (*fn == Builtin::kUrlquery && first == EscaperId::kUrlPart);
  if (same) chain.erase(chain.begin());
}

// Each copy of a callee may call further templates in new contexts; a bound on the copies
// keeps a template that keeps moving the context of its own calls from going deep.
constexpr std::size_t kMaxCopies = 256;

class Analyzer {
 public:
  explicit Analyzer(const PrepareEnv& env) : env_(env) {}

  Error run(Tree& tree) {
    mergeTexts(*tree.root);
    copies_[{tree.name, Context{}.key()}] = Copy{&tree, Context{}, Context{}, true, false};
    current_ = &tree;
    currentName_ = tree.name;
    Context end = walkList(tree.root.get(), Context{});
    if (!failed_ && end != Context{})
      fail(tree.name, "ends in context " + end.name() + " instead of element text");
    if (!failed_) checkRecursion(copies_[{tree.name, Context{}.key()}], end, tree.name);
    if (failed_) return Error(std::move(error_));
    for (auto& [node, text] : texts_) node->text = std::move(text);
    return Error();
  }

 private:
  struct Copy {
    Tree* tree = nullptr;
    Context start;
    Context end;
    bool busy = false;
    bool recursive = false;
  };

  void fail(const std::string& name, const std::string& description) {
    if (failed_) return;
    failed_ = true;
    error_ = "template: " + name + ": " + description;
  }

  std::string where(const Node& n) const {
    return current_->fileName + ":" + std::to_string(n.pos.line) + ":" + std::to_string(n.pos.col) +
           ": ";
  }

  // Comments leave no nodes, so two runs of text may stand side by side; the machine must see
  // them as one, or a tag or attribute name cut by a comment would look split by an action.
  static void mergeTexts(ListNode& list) {
    auto& nodes = list.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      Node* n = nodes[i].get();
      if (n->type == NodeType::kText) {
        while (i + 1 < nodes.size() && nodes[i + 1]->type == NodeType::kText) {
          static_cast<TextNode*>(n)->text += static_cast<TextNode*>(nodes[i + 1].get())->text;
          nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
      } else if (n->type == NodeType::kIf || n->type == NodeType::kRange ||
                 n->type == NodeType::kWith) {
        auto* b = static_cast<BranchNode*>(n);
        if (b->list) mergeTexts(*b->list);
        if (b->elseList) mergeTexts(*b->elseList);
      }
    }
  }

  void checkRecursion(const Copy& copy, Context end, const std::string& name) {
    if (copy.recursive && end != copy.start)
      fail(name,
           "calls itself in context " + copy.start.name() + " but ends in context " + end.name());
  }

  Context walkList(ListNode* list, Context c) {
    if (!list) return c;
    for (auto& n : list->nodes) {
      if (failed_) return c;
      c = walk(*n, c);
    }
    return c;
  }

  Context walk(Node& n, Context c) {
    // Nested structures and calls recurse here; a copy per calling context can chain many
    // deeply nested templates, more than the thread's stack holds.
    if (n.type != NodeType::kText && n.type != NodeType::kAction && stack_.low()) {
      fail(currentName_, where(n) + "exceeded maximum template depth (out of stack)");
      return c;
    }
    switch (n.type) {
      case NodeType::kList:
        return walkList(static_cast<ListNode*>(&n), c);
      case NodeType::kText: {
        auto& t = static_cast<TextNode&>(n);
        ContextStep step = followText(c, t.text);
        if (step.context.state == State::kError) {
          fail(currentName_, where(n) + step.context.why);
          return c;
        }
        texts_[&t] = std::move(step.text);
        return step.context;
      }
      case NodeType::kAction:
        return action(static_cast<ActionNode&>(n), c);
      case NodeType::kIf:
      case NodeType::kWith:
        return branch(static_cast<BranchNode&>(n), c);
      case NodeType::kRange:
        return range(static_cast<BranchNode&>(n), c);
      case NodeType::kTemplate:
        return call(static_cast<TemplateNode&>(n), c);
      case NodeType::kBreak:
      case NodeType::kContinue:
        if (!loops_.empty()) loops_.back().push_back(c);
        return c;
    }
    return c;
  }

  Context action(ActionNode& a, Context c) {
    if (!a.pipe.vars.empty()) return c;  // declarations and assignments print nothing
    std::string why;
    auto chain = escapersFor(c, why);
    if (!chain) {
      fail(currentName_, where(a) + actionText(a) + " stands " + why);
      return c;
    }
    dropRedundantStep(*chain, a.pipe, c);
    // An emptied chain would print plainly, which is what is left to do.
    a.escapers = std::move(*chain);
    return afterValue(c);
  }

  Context joinOrFail(const Node& n, Context a, Context b, const char* what) {
    auto j = join(a, b);
    if (!j) {
      std::string names = a.name() + " and " + b.name();
      if (a.name() == b.name())
        names +=
            " (which differ in what the text before them left open: a scheme in a URL "
            "or brackets in script)";
      fail(currentName_,
           where(n) + "the branches of " + what + " end in different contexts: " + names);
      return a;
    }
    return *j;
  }

  Context branch(BranchNode& b, Context c) {
    const char* what = b.type == NodeType::kIf ? "{{if}}" : "{{with}}";
    const Context then = walkList(b.list.get(), c);
    const Context other = walkList(b.elseList.get(), c);
    if (failed_) return c;
    return joinOrFail(b, then, other, what);
  }

  // The body of a range may run any number of times: it must end where it started (or in a
  // context that stands for both), and so must every {{break}} and {{continue}} in it.
  Context range(BranchNode& r, Context c) {
    Context start = c;
    for (int pass = 0; pass < 2; ++pass) {
      loops_.emplace_back();
      Context end = walkList(r.list.get(), start);
      std::vector<Context> exits = std::move(loops_.back());
      loops_.pop_back();
      if (failed_) return c;
      Context joined = joinOrFail(r, start, end, "{{range}}");
      for (Context e : exits) joined = joinOrFail(r, joined, e, "{{range}}");
      if (failed_) return c;
      if (joined == start) break;
      if (pass == 1) {
        fail(currentName_, where(r) + "the body of {{range}} ends in context " + end.name() +
                               ", not in " + start.name() + " where it starts");
        return c;
      }
      start = joined;
    }
    const Context other = walkList(r.elseList.get(), start);
    if (failed_) return c;
    return joinOrFail(r, start, other, "{{range}}");
  }

  Context call(TemplateNode& t, Context c) {
    if (const char* why = c.state == State::kError ? c.why : undecidable(c.state)) {
      fail(currentName_, where(t) + actionText(t) + " stands " + why);
      return c;
    }
    const Tree* parsed = env_.lookup(t.name);
    if (!parsed) {
      t.resolved = nullptr;  // execution reports the undefined name if the call runs
      return c;
    }
    const std::pair<std::string, std::string> key{t.name, c.key()};
    if (auto it = copies_.find(key); it != copies_.end()) {
      Copy& copy = it->second;
      t.resolved = copy.tree;
      if (copy.busy) {
        copy.recursive = true;
        return copy.start;  // checked once the callee's walk is done
      }
      return copy.end;
    }
    if (copies_.size() >= kMaxCopies) {
      fail(currentName_, where(t) + "calls make more than " + std::to_string(kMaxCopies) +
                             " prepared copies of templates");
      return c;
    }
    std::unique_ptr<Tree> clone = parsed->clone();
    if (c != Context{}) clone->name = t.name + "$" + c.name();
    Tree* kept = env_.keep(std::move(clone));
    if (kept->root) mergeTexts(*kept->root);
    copies_[key] = Copy{kept, c, c, true, false};

    const Tree* callerTree = current_;
    std::string callerName = std::move(currentName_);
    current_ = kept;
    currentName_ = t.name;
    const Context end = walkList(kept->root.get(), c);
    current_ = callerTree;
    currentName_ = std::move(callerName);

    Copy& copy = copies_[key];
    copy.busy = false;
    copy.end = end;
    if (!failed_) checkRecursion(copy, end, t.name);
    t.resolved = kept;
    return end;
  }

  const PrepareEnv& env_;
  StackGuard stack_;
  std::map<std::pair<std::string, std::string>, Copy> copies_;
  std::map<TextNode*, std::string> texts_;  // applied once the whole analysis succeeds
  std::vector<std::vector<Context>> loops_;
  const Tree* current_ = nullptr;
  std::string currentName_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::optional<std::vector<EscaperId>> escapersFor(Context c, std::string& why) {
  if (c.state == State::kBeforeValue) {
    // The value opens the quotes the engine writes around this unquoted value.
    auto chain = escapersFor(startUnquotedValue(c), why);
    if (chain && chain->back() == EscaperId::kHtmlAttr)
      chain->back() = EscaperId::kHtmlAttrOpenQuote;
    return chain;
  }
  if (c.state == State::kError) {
    why = c.why ? c.why : "where no context can be decided";
    return std::nullopt;
  }
  if (const char* u = undecidable(c.state)) {
    why = u;
    return std::nullopt;
  }
  if (c.foreign.raw()) {
    why = "inside an svg script or style element, which is markup to the parser but still runs";
    return std::nullopt;
  }
  if ((c.state == State::kTag || c.state == State::kAfterAttrName) &&
      (c.element == Element::kFont || c.element == Element::kAnimation)) {
    why =
        "as an attribute name of a font element in svg or math or of an svg animation "
        "element, where the name decides how the page is read or what may be linked";
    return std::nullopt;
  }
  if (c.attr == AttrKind::kRefused && c.state == State::kAttr) {
    why =
        "in an attribute of an svg animation element (values, to, from, by, attributeName) "
        "that can set a link";
    return std::nullopt;
  }
  std::vector<EscaperId> chain;
  switch (c.state) {
    case State::kText:
    case State::kRcdata:
      chain.push_back(EscaperId::kHtmlText);
      break;
    case State::kTag:
    case State::kAfterAttrName:
      chain.push_back(EscaperId::kHtmlAttrName);
      break;
    case State::kAttr:
      // srcdoc holds a document: escape it as text, then for the attribute around it.
      if (c.attr == AttrKind::kHtml) chain.push_back(EscaperId::kHtmlText);
      addAttrEscaper(chain, c);
      break;
    case State::kUrl:
      if (c.url == UrlPart::kUnsafe) {
        why = "in a URL whose text writes the scheme javascript:, vbscript: or data:";
        return std::nullopt;
      }
      addUrlEscapers(chain, c.url);
      addAttrEscaper(chain, c);
      break;
    case State::kJs:
      if (c.inJsTemplate()) {
        why = "inside a JS template literal";
        return std::nullopt;
      }
      chain.push_back(EscaperId::kJsValue);
      addAttrEscaper(chain, c);
      break;
    case State::kJsDqString:
    case State::kJsSqString:
      chain.push_back(EscaperId::kJsString);
      addAttrEscaper(chain, c);
      break;
    case State::kJsRegexp:
    case State::kJsRegexpClass:
      chain.push_back(EscaperId::kJsRegexp);
      addAttrEscaper(chain, c);
      break;
    case State::kCss:
      chain.push_back(EscaperId::kCssValue);
      addAttrEscaper(chain, c);
      break;
    case State::kCssDqString:
    case State::kCssSqString:
      chain.push_back(EscaperId::kCssString);
      addAttrEscaper(chain, c);
      break;
    case State::kCssUrl:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
      if (c.url == UrlPart::kUnsafe) {
        why = "in a URL whose text writes the scheme javascript:, vbscript: or data:";
        return std::nullopt;
      }
      addUrlEscapers(chain, c.url);
      chain.push_back(EscaperId::kCssString);
      addAttrEscaper(chain, c);
      break;
    case State::kJsLineComment:
    case State::kJsBlockComment:
    case State::kCssComment:
    case State::kHtmlComment:
      chain.push_back(EscaperId::kElide);
      break;
    default:
      why = "where no context can be decided";
      return std::nullopt;
  }
  return chain;
}

Context afterValue(Context c) {
  if (c.state == State::kBeforeValue) c = startUnquotedValue(c);
  switch (c.state) {
    case State::kTag:
    case State::kAfterAttrName:
      c.state = State::kAttrNameEnd;
      c.attr = AttrKind::kNormal;  // the filter passes no name of another kind
      break;
    case State::kUrl:
    case State::kCssUrl:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
      // The value may have printed nothing, or only the first characters of a scheme.
      if (c.url == UrlPart::kStart) c.url = UrlPart::kScheme;
      break;
    case State::kJs:
      c.slash = JsSlash::kDiv;
      c.jsFlags = 0;
      break;
    default:
      break;
  }
  return c;
}

std::optional<Context> join(Context a, Context b) {
  if (a == b) return a;
  Context a2 = a, b2 = b;
  a2.url = b2.url = UrlPart::kNone;
  a2.slash = b2.slash = JsSlash::kRegexp;
  a2.jsFlags &= static_cast<std::uint8_t>(~kJsWordOpen);
  b2.jsFlags &= static_cast<std::uint8_t>(~kJsWordOpen);
  if (a2 != b2) return std::nullopt;
  Context j = a;
  j.jsFlags |= b.jsFlags & kJsWordOpen;  // a word either branch may leave open
  if (a.url != b.url) {
    // Path, start and a scheme in the making, in this order, each stand for those before.
    const auto rank = [](UrlPart p) {
      return p == UrlPart::kPath ? 1 : p == UrlPart::kStart ? 2 : p == UrlPart::kScheme ? 3 : 0;
    };
    if (rank(a.url) == 0 || rank(b.url) == 0) return std::nullopt;
    j.url = rank(a.url) > rank(b.url) ? a.url : b.url;
  }
  if (a.slash != b.slash) j.slash = JsSlash::kUnknown;
  return j;
}

Error prepare(Tree& tree, const PrepareEnv& env) {
  if (!tree.root) return Error();
  return Analyzer(env).run(tree);
}

}  // namespace tmpl::detail
