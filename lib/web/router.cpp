/*
 * Builds a tree of path patterns, one byte per static edge, and finds the handler for a method and
 * path in it. add() creates the missing nodes and leaves a Route where a pattern ends; match()
 * walks the tree with backtracking, and the routes it visits decide between a registered handler,
 * OPTIONS, method not allowed and not found. route() applies this to a request and stores the
 * parameters in its context. Results point into the tree and nothing is locked, so add() and
 * wrapHandlers() have to be finished before matching starts.
 */
#include "web/router.hpp"

#include <algorithm>
#include <array>

#include "util/hex.hpp"

namespace web {

namespace detail {

// One pattern with its handlers. Patterns that end in the same node share one Route.
struct Route {
  std::string pattern;
  std::vector<std::string> paramNames;
  std::vector<std::pair<std::string, Handler>> methods;  // in registration order
  // The two handlers below keep this string's address, so a Route must stay in place on the heap
  // while they exist.
  std::string allow;
  Handler methodNotAllowed;
  Handler options;
};

// A node of the pattern tree: static text one byte per edge, at most one parameter child and
// one "*" child.
struct Node {
  std::vector<std::pair<char, std::unique_ptr<Node>>> statics;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> any;
  std::unique_ptr<Route> route;

  // Gives a mutable child even from a const node, which add() uses to descend; null when no edge
  // has that byte.
  Node* staticChild(char ch) const {
    for (const auto& [key, child] : statics)
      if (key == ch) return child.get();
    return nullptr;
  }
};

}  // namespace detail

namespace {

using detail::Node;
using detail::Route;

asio::awaitable<Error> notFound(Context&) { co_return errNotFound(); }

// The coroutine copies the pointer, not the text, so the Route that owns the string has to outlive
// the answer.
asio::awaitable<Error> methodNotAllowed(Context& c, const std::string* allow) {
  c.response().headers().set("Allow", *allow);
  co_return errMethodNotAllowed();
}

asio::awaitable<Error> options(Context& c, const std::string* allow) {
  c.response().headers().set("Allow", *allow);
  co_return c.noContent(204);
}

bool keepsByte(unsigned char b) {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// Visits the routes whose pattern accounts for the whole of `rest`, in order of preference,
// until `visit` returns true. `values` holds the parameter values matched so far.
template <class Visit>
bool walk(const Node& n, std::string_view rest, std::vector<std::string_view>& values,
          Visit& visit) {
  // With nothing left, a parameter cannot match, since it needs at least one byte; only this
  // node's route or its "*" child can.
  if (rest.empty()) {
    if (n.route && visit(*n.route, values)) return true;
  } else {
    if (const Node* child = n.staticChild(rest.front());
        child && walk(*child, rest.substr(1), values, visit))
      return true;
    if (n.param) {
      // Without a "/", find() gives npos and min() turns that into the length of the rest. A rest
      // that starts with "/" gives 0, so an empty segment is not a parameter.
      std::size_t seg = std::min(rest.find('/'), rest.size());
      if (seg > 0) {
        values.push_back(rest.substr(0, seg));
        if (walk(*n.param, rest.substr(seg), values, visit)) return true;
        // Undone only on failure, so the next alternative starts with the values that led to this
        // node.
        values.pop_back();
      }
      // A parameter that ends its pattern takes the whole rest, "/" included.
      if (seg < rest.size() && n.param->route) {
        // For "/f/:p" and the path "/f/a/b", the value "a" fails because "/b" leads nowhere, then
        // "a/b" is tried here.
        values.push_back(rest);
        if (visit(*n.param->route, values)) return true;
        values.pop_back();
      }
    }
  }
  // Outside the else branch, so that "*" also accepts an empty rest: "/x*" matches "/x" with the
  // value "".
  if (n.any && n.any->route) {
    values.push_back(rest);
    if (visit(*n.any->route, values)) return true;
    values.pop_back();
  }
  return false;
}

}  // namespace

struct Router::Impl {
  Node root;
  // Qualified because the member's own name hides the function inside this struct.
  Handler notFound = web::notFound;
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Router::~Router() = default;

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  Node* n = &impl_->root;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < pattern.size();) {
    char ch = pattern[i];
    // Only a closing "*" is special; one followed by more text is stored as a static byte.
    if (ch == '*' && i + 1 == pattern.size()) {
      if (!n->any) n->any = std::make_unique<Node>();
      n = n->any.get();
      names.emplace_back("*");
      ++i;
    } else if (ch == ':') {
      std::size_t end = pattern.find('/', i);
      if (end == std::string_view::npos) end = pattern.size();
      // Leaves a closing "*" for the next round: ":id*" gives the name "id" first, then the
      // parameter "*".
      if (end == pattern.size() && end - i > 1 && pattern.back() == '*') --end;
      names.emplace_back(pattern.substr(i + 1, end - i - 1));
      if (!n->param) n->param = std::make_unique<Node>();
      n = n->param.get();
      i = end;
    } else {
      Node* child = n->staticChild(ch);
      if (!child) {
        n->statics.emplace_back(ch, std::make_unique<Node>());
        child = n->statics.back().second.get();
      }
      n = child;
      ++i;
    }
  }

  // The pattern that first reaches this node sets the pattern text and parameter names; later ones
  // only add or replace methods.
  if (!n->route) {
    n->route = std::make_unique<Route>();
    n->route->pattern = std::string(pattern);
    n->route->paramNames = std::move(names);
  }
  Route& r = *n->route;
  auto same = [&](const auto& m) { return m.first == method; };
  if (auto it = std::find_if(r.methods.begin(), r.methods.end(), same); it != r.methods.end())
    it->second = std::move(handler);
  else
    r.methods.emplace_back(std::string(method), std::move(handler));

  std::vector<std::string> methods;
  for (const auto& m : r.methods) methods.push_back(m.first);
  r.allow = allowValue(methods);
  // Assigning a new value to r.allow keeps its address. Both handlers are made afresh on every
  // add(), which drops any wrapping they had.
  const std::string* allow = &r.allow;
  r.methodNotAllowed = [allow](Context& c) { return web::methodNotAllowed(c, allow); };
  r.options = [allow](Context& c) { return web::options(c, allow); };
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  const Route* first = nullptr;
  std::vector<std::string_view> firstValues;
  std::vector<std::string_view> values;
  // Returning true ends the walk. A route lacking the method is kept only if it is the first, and
  // the search goes on: with GET on "/a/b" and POST on "/a/:x", a POST to "/a/b" reaches the
  // second pattern.
  auto visit = [&](const Route& r, const std::vector<std::string_view>& vals) {
    for (const auto& [name, handler] : r.methods) {
      if (name == method) {
        first = &r;
        firstValues = vals;
        m.handler = &handler;
        return true;
      }
    }
    if (!first) {
      first = &r;
      // A copy, because walk() pops its values again after a false result.
      firstValues = vals;
    }
    return false;
  };
  walk(impl_->root, path, values, visit);

  if (!first) {
    m.handler = &impl_->notFound;
    return m;
  }
  m.pattern = &first->pattern;
  m.allow = &first->allow;
  // Checked before the method name, so a registered OPTIONS handler wins over the automatic one.
  if (m.handler) {
    m.kind = Match::Kind::kRoute;
  } else if (method == "OPTIONS") {
    m.kind = Match::Kind::kOptions;
    m.handler = &first->options;
  } else {
    m.kind = Match::Kind::kMethodNotAllowed;
    m.handler = &first->methodNotAllowed;
  }
  // Reaching a node passes the same parameter edges as adding its pattern did, so the lengths
  // agree; min() keeps the loop inside both.
  std::size_t n = std::min(first->paramNames.size(), firstValues.size());
  m.params.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    m.params.emplace_back(first->paramNames[i], std::string(firstValues[i]));
  return m;
}

const Handler& Router::route(Context& c) const {
  Match m = match(c.request().method, routingPath(c.request()));
  c.setParams(std::move(m.params));
  // The reference is to a handler in the tree, not in the local Match, so it stays valid after
  // return.
  return *m.handler;
}

// Visits the tree with an explicit stack; a node has one parent, so one call wraps each handler
// once. A second call would add another layer.
void Router::wrapHandlers(const std::function<Handler(Handler)>& wrap) {
  impl_->notFound = wrap(std::move(impl_->notFound));
  std::vector<Node*> stack{&impl_->root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->route) {
      for (auto& m : n->route->methods) m.second = wrap(std::move(m.second));
      n->route->methodNotAllowed = wrap(std::move(n->route->methodNotAllowed));
      n->route->options = wrap(std::move(n->route->options));
    }
    for (auto& s : n->statics) stack.push_back(s.second.get());
    if (n->param) stack.push_back(n->param.get());
    if (n->any) stack.push_back(n->any.get());
  }
}

const Handler& Router::notFoundHandler() const { return impl_->notFound; }

// Compares in step instead of building the escaped string. A space must appear as "%20", and
// lower-case digits such as "%2f" do not match.
bool escapesTo(std::string_view decoded, std::string_view raw) {
  using util::HexCase;
  std::size_t j = 0;
  for (char ch : decoded) {
    auto b = static_cast<unsigned char>(ch);
    if (keepsByte(b)) {
      if (j >= raw.size() || raw[j] != ch) return false;
      ++j;
    } else {
      // The subtraction cannot wrap, since j only advances past bytes already checked and so never
      // exceeds raw.size().
      if (raw.size() - j < 3 || raw[j] != '%' ||
          raw[j + 1] != util::hexDigit(b >> 4, HexCase::kUpper) ||
          raw[j + 2] != util::hexDigit(b, HexCase::kUpper))
        return false;
      j += 3;
    }
  }
  // Bytes left over in raw mean the two differ.
  return j == raw.size();
}

// For "/a%2Fb" the decoded "/a/b" would escape to itself, not to the received text, so the raw
// form is used and the escaped slash does not split a segment.
std::string_view routingPath(const http::Request& request) {
  if (escapesTo(request.path, request.rawPath)) return request.path;
  return request.rawPath;
}

std::string allowValue(const std::vector<std::string>& methods) {
  static constexpr std::array<std::string_view, 10> kOrder = {
      "CONNECT", "DELETE", "GET", "HEAD", "PATCH", "POST", "PROPFIND", "PUT", "TRACE", "REPORT"};
  std::string allow = "OPTIONS";
  auto has = [&](std::string_view m) {
    return std::find(methods.begin(), methods.end(), m) != methods.end();
  };
  for (std::string_view m : kOrder)
    if (has(m)) allow.append(", ").append(m);
  // OPTIONS is skipped because it already opens the value: POST, OPTIONS and GET give "OPTIONS,
  // GET, POST".
  for (const std::string& m : methods)
    if (m != "OPTIONS" && std::find(kOrder.begin(), kOrder.end(), m) == kOrder.end())
      allow.append(", ").append(m);
  return allow;
}

}  // namespace web
