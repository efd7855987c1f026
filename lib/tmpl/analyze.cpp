#include "tmpl/analyze.hpp"

#include <map>
#include <memory>
#include <utility>

#include "tmpl/escape.hpp"
#include "tmpl/stack.hpp"

namespace tmpl::detail {

namespace {

int id(EscaperId e) { return escaperInt(e); }

void addAttrEscaper(Context c, std::vector<int>& chain) {
  if (c.delim == Delim::DoubleQuote || c.delim == Delim::SingleQuote ||
      c.delim == Delim::EngineQuoted)
    chain.push_back(id(EscaperId::HtmlAttr));
  else if (c.delim == Delim::Unquoted)
    chain.push_back(id(EscaperId::HtmlAttrUnquoted));
}

void addUrlEscapers(UrlPart part, std::vector<int>& chain) {
  switch (part) {
    case UrlPart::Start:
    case UrlPart::Scheme:
      chain.push_back(id(EscaperId::UrlScheme));
      chain.push_back(id(EscaperId::UrlNormalize));
      break;
    case UrlPart::Query:
    case UrlPart::Fragment:
      chain.push_back(id(EscaperId::UrlPart));
      break;
    default:
      chain.push_back(id(EscaperId::UrlNormalize));
      break;
  }
}

// States where neither a value nor a called template can be placed.
const char* undecidable(State s) {
  switch (s) {
    case State::TagName:
      return "inside a tag name";
    case State::AttrName:
      return "inside an attribute name";
    case State::AttrNameEnd:
      return "right after a value printed as an attribute name, where it would lengthen it";
    case State::Markup:
      return "inside a markup declaration";
    case State::JsTemplate:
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
  if (first.type != Arg::Type::Function) return std::nullopt;
  if (first.fn == Builtin::Html || first.fn == Builtin::Js || first.fn == Builtin::Urlquery)
    return first.fn;
  return std::nullopt;
}

// A pipeline that already ends in the escaper its context needs is not escaped a second
// time: "{{.X | html}}" in element text prints what html made of it.
void dropRedundantStep(const Pipeline& p, Context c, std::vector<int>& chain) {
  const auto fn = finalEscaper(p);
  if (!fn || chain.empty()) return;
  const int first = chain.front();
  const bool same =
      (*fn == Builtin::Html && (first == id(EscaperId::HtmlText) ||
                                (first == id(EscaperId::HtmlAttr) && c.attr != AttrKind::Html))) ||
      (*fn == Builtin::Js && first == id(EscaperId::JsString)) ||
      (*fn == Builtin::Urlquery && first == id(EscaperId::UrlPart));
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
      if (n->type == NodeType::Text) {
        while (i + 1 < nodes.size() && nodes[i + 1]->type == NodeType::Text) {
          static_cast<TextNode*>(n)->text += static_cast<TextNode*>(nodes[i + 1].get())->text;
          nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
      } else if (n->type == NodeType::If || n->type == NodeType::Range ||
                 n->type == NodeType::With) {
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
    if (n.type != NodeType::Text && n.type != NodeType::Action && stack_.low()) {
      fail(currentName_, where(n) + "exceeded maximum template depth (out of stack)");
      return c;
    }
    switch (n.type) {
      case NodeType::List:
        return walkList(static_cast<ListNode*>(&n), c);
      case NodeType::Text: {
        auto& t = static_cast<TextNode&>(n);
        ContextStep step = followText(c, t.text);
        if (step.context.state == State::Error) {
          fail(currentName_, where(n) + step.context.why);
          return c;
        }
        texts_[&t] = std::move(step.text);
        return step.context;
      }
      case NodeType::Action:
        return action(static_cast<ActionNode&>(n), c);
      case NodeType::If:
      case NodeType::With:
        return branch(static_cast<BranchNode&>(n), c);
      case NodeType::Range:
        return range(static_cast<BranchNode&>(n), c);
      case NodeType::Template:
        return call(static_cast<TemplateNode&>(n), c);
      case NodeType::Break:
      case NodeType::Continue:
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
    dropRedundantStep(a.pipe, c, *chain);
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
    const char* what = b.type == NodeType::If ? "{{if}}" : "{{with}}";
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
    if (const char* why = c.state == State::Error ? c.why : undecidable(c.state)) {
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

std::optional<std::vector<int>> escapersFor(Context c, std::string& why) {
  if (c.state == State::BeforeValue) {
    // The value opens the quotes the engine writes around this unquoted value.
    auto chain = escapersFor(startUnquotedValue(c), why);
    if (chain && chain->back() == id(EscaperId::HtmlAttr))
      chain->back() = id(EscaperId::HtmlAttrOpenQuote);
    return chain;
  }
  if (c.state == State::Error) {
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
  if ((c.state == State::Tag || c.state == State::AfterAttrName) &&
      (c.element == Element::Font || c.element == Element::Animation)) {
    why =
        "as an attribute name of a font element in svg or math or of an svg animation "
        "element, where the name decides how the page is read or what may be linked";
    return std::nullopt;
  }
  if (c.attr == AttrKind::Refused && c.state == State::Attr) {
    why =
        "in an attribute of an svg animation element (values, to, from, by, attributeName) "
        "that can set a link";
    return std::nullopt;
  }
  std::vector<int> chain;
  switch (c.state) {
    case State::Text:
    case State::Rcdata:
      chain.push_back(id(EscaperId::HtmlText));
      break;
    case State::Tag:
    case State::AfterAttrName:
      chain.push_back(id(EscaperId::HtmlAttrName));
      break;
    case State::Attr:
      // srcdoc holds a document: escape it as text, then for the attribute around it.
      if (c.attr == AttrKind::Html) chain.push_back(id(EscaperId::HtmlText));
      addAttrEscaper(c, chain);
      break;
    case State::Url:
      if (c.url == UrlPart::Unsafe) {
        why = "in a URL whose text writes the scheme javascript:, vbscript: or data:";
        return std::nullopt;
      }
      addUrlEscapers(c.url, chain);
      addAttrEscaper(c, chain);
      break;
    case State::Js:
      if (c.inJsTemplate()) {
        why = "inside a JS template literal";
        return std::nullopt;
      }
      chain.push_back(id(EscaperId::JsValue));
      addAttrEscaper(c, chain);
      break;
    case State::JsDqString:
    case State::JsSqString:
      chain.push_back(id(EscaperId::JsString));
      addAttrEscaper(c, chain);
      break;
    case State::JsRegexp:
    case State::JsRegexpClass:
      chain.push_back(id(EscaperId::JsRegexp));
      addAttrEscaper(c, chain);
      break;
    case State::Css:
      chain.push_back(id(EscaperId::CssValue));
      addAttrEscaper(c, chain);
      break;
    case State::CssDqString:
    case State::CssSqString:
      chain.push_back(id(EscaperId::CssString));
      addAttrEscaper(c, chain);
      break;
    case State::CssUrl:
    case State::CssDqUrl:
    case State::CssSqUrl:
      if (c.url == UrlPart::Unsafe) {
        why = "in a URL whose text writes the scheme javascript:, vbscript: or data:";
        return std::nullopt;
      }
      addUrlEscapers(c.url, chain);
      chain.push_back(id(EscaperId::CssString));
      addAttrEscaper(c, chain);
      break;
    case State::JsLineComment:
    case State::JsBlockComment:
    case State::CssComment:
    case State::HtmlComment:
      chain.push_back(id(EscaperId::Elide));
      break;
    default:
      why = "where no context can be decided";
      return std::nullopt;
  }
  return chain;
}

Context afterValue(Context c) {
  if (c.state == State::BeforeValue) c = startUnquotedValue(c);
  switch (c.state) {
    case State::Tag:
    case State::AfterAttrName:
      c.state = State::AttrNameEnd;
      c.attr = AttrKind::Normal;  // the filter passes no name of another kind
      break;
    case State::Url:
    case State::CssUrl:
    case State::CssDqUrl:
    case State::CssSqUrl:
      // The value may have printed nothing, or only the first characters of a scheme.
      if (c.url == UrlPart::Start) c.url = UrlPart::Scheme;
      break;
    case State::Js:
      c.slash = JsSlash::Div;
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
  a2.url = b2.url = UrlPart::None;
  a2.slash = b2.slash = JsSlash::Regexp;
  a2.jsFlags &= static_cast<std::uint8_t>(~kJsWordOpen);
  b2.jsFlags &= static_cast<std::uint8_t>(~kJsWordOpen);
  if (a2 != b2) return std::nullopt;
  Context j = a;
  j.jsFlags |= b.jsFlags & kJsWordOpen;  // a word either branch may leave open
  if (a.url != b.url) {
    // Path, start and a scheme in the making, in this order, each stand for those before.
    const auto rank = [](UrlPart p) {
      return p == UrlPart::Path ? 1 : p == UrlPart::Start ? 2 : p == UrlPart::Scheme ? 3 : 0;
    };
    if (rank(a.url) == 0 || rank(b.url) == 0) return std::nullopt;
    j.url = rank(a.url) > rank(b.url) ? a.url : b.url;
  }
  if (a.slash != b.slash) j.slash = JsSlash::Unknown;
  return j;
}

Error prepare(Tree& tree, const PrepareEnv& env) {
  if (!tree.root) return Error();
  return Analyzer(env).run(tree);
}

}  // namespace tmpl::detail
