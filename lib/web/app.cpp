#include "web/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <climits>
#include <exception>
#include <thread>

#include "http/server.hpp"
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

// One run of the HTTP server. The message logger outlives the io_context, whose destruction
// ends the connections still open; the threads are joined before anything goes.
struct App::Serving {
  http::MessageLogger log{std::string(kFrameworkPrefix)};
  asio::io_context io;
  std::unique_ptr<http::Server> server;
  std::vector<std::thread> threads;  // background serving only; start() keeps its own
};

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
  std::call_once(frozen_, [this] { freeze(); });
  if (serving_) return "already serving";
  serving_ = std::make_unique<Serving>();
  Serving& s = *serving_;
  s.server = std::make_unique<http::Server>(s.io.get_executor(), httpHandler(), s.log);

  bool colour = util::stdoutIsTerminal();
  util::writeStdout(bannerText(colour));
  std::string error;
  if (!s.server->listen(address, error)) return error;
  util::writeStdout(startedLine(s.server->localAddressText(), colour));

  std::string failure;
  asio::co_spawn(s.io, s.server->serve(), [&](std::exception_ptr e, std::string text) {
    failure = e ? std::string("accept loop failed") : std::move(text);
    s.io.stop();
  });
  std::vector<std::thread> threads;
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 1; i < n; ++i) {
    threads.emplace_back([&io = s.io] {
      util::blockSigpipeInThisThread();
      io.run();
    });
  }
  util::blockSigpipeInThisThread();
  s.io.run();
  for (std::thread& t : threads) t.join();
  return failure;
}

unsigned short App::startInBackground(unsigned threads, std::string& error) {
  std::call_once(frozen_, [this] { freeze(); });
  if (serving_) {
    error = "already serving";
    return 0;
  }
  serving_ = std::make_unique<Serving>();
  Serving& s = *serving_;
  s.server = std::make_unique<http::Server>(s.io.get_executor(), httpHandler(), s.log);
  if (!s.server->listen("127.0.0.1:0", error)) {
    serving_.reset();
    return 0;
  }
  asio::co_spawn(s.io, s.server->serve(), [](std::exception_ptr, std::string) {});
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    s.threads.emplace_back([&io = s.io] {
      util::blockSigpipeInThisThread();
      io.run();
    });
  }
  return s.server->localPort();
}

void App::stop() {
  if (!serving_) return;
  serving_->io.stop();
  // A start() running on another thread returns by itself now and still uses its Serving.
  if (serving_->threads.empty()) return;
  for (std::thread& t : serving_->threads) t.join();
  serving_.reset();
}

}  // namespace web
