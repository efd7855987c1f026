#include "web/app.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "util/stdout.hpp"
#include "web/banner.hpp"
#include "web/error_handler.hpp"

namespace web {

namespace {

std::string workingDirectory() {
  std::string dir(PATH_MAX, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return ".";
  dir.resize(std::char_traits<char>::length(dir.c_str()));
  return dir;
}

}  // namespace

struct App::Serving {};

App::App() : logger_(std::string(kFrameworkPrefix)), fileRoot_(workingDirectory()) {}

App::~App() { stop(); }

void App::use(Middleware m) { middleware_.push_back(std::move(m)); }

void App::add(std::string_view method, std::string_view path, Handler handler) {
  router_.add(method, path, std::move(handler));
}

void App::freeze() {
  if (middleware_.empty()) return;
  router_.wrapHandlers([this](Handler h) {
    for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
    return h;
  });
}

asio::awaitable<void> App::serve(http::Request& request, http::ResponseWriter& writer) {
  std::call_once(frozen_, [this] { freeze(); });
  Context c(*this, request, writer);
  const Handler& handler = router_.route(c);
  Error err = co_await handler(c);
  // Only a failure of the middleware itself gets here; the answer is committed by then.
  if (err) co_await handleError(err, c);
}

http::Handler App::httpHandler() {
  return [this](http::Request& request, http::ResponseWriter& writer) {
    return serve(request, writer);
  };
}

asio::awaitable<void> App::handleError(const Error& err, Context& c) {
  co_await handleHttpError(err, c);
}

std::string App::start(std::string_view address) {
  (void)address;
  return "http server not available";
}

unsigned short App::startInBackground(unsigned threads, std::string& error) {
  (void)threads;
  error = "http server not available";
  return 0;
}

void App::stop() {}

}  // namespace web
