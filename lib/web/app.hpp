#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "web/context.hpp"
#include "web/error.hpp"
#include "web/logger.hpp"
#include "web/renderer.hpp"
#include "web/router.hpp"

namespace web {

// The framework instance: settings, middleware chain, renderer and route table, and the road
// of every request from the router through the middleware to the central error handler.
// Everything is set up before serving starts and only read afterwards.
class App {
 public:
  // Makes the instance: its logger (prefix "korvel") decides once whether standard output is a
  // terminal; the file root is the working directory at this moment.
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Logger& logger() { return logger_; }

  // Appends `m` to the middleware chain; the first added is the outermost.
  void use(Middleware m);
  void setRenderer(std::shared_ptr<Renderer> renderer) { renderer_ = std::move(renderer); }
  Renderer* renderer() const { return renderer_.get(); }

  // Registers `handler` for `method` on `path` (see Router for the pattern forms). Routes and
  // middleware are complete before serving starts: the chain is applied to them then.
  void add(std::string_view method, std::string_view path, Handler handler);

  // The working directory when the instance was made; static directories are taken from it.
  const std::string& fileRoot() const { return fileRoot_; }

  // Prints the banner, listens on `address` (":1337" form), prints the "started" line and
  // serves on one thread per core, the caller's included. Returns the error text when serving
  // ends, which it does only by failing.
  std::string start(std::string_view address);

  // Serves on 127.0.0.1 on an ephemeral port from `threads` background threads, with neither
  // banner nor "started" line, for tests. Gives the port, or 0 with `error` set.
  unsigned short startInBackground(unsigned threads, std::string& error);
  // Stops serving: background serving ends and its threads are joined (the destructor does it
  // too); a start() running on another thread returns with empty text.
  void stop();

  // The road of one request: a fresh context, the router, the middleware chain around the
  // chosen handler, and the central error handler for an error the chain returns.
  asio::awaitable<void> serve(http::Request& request, http::ResponseWriter& writer);
  // serve() as the HTTP server's handler.
  http::Handler httpHandler();

 private:
  struct Serving;

  // Applies the middleware chain to every handler of the route table, once.
  void freeze();

  Logger logger_;
  std::string fileRoot_;
  std::vector<Middleware> middleware_;
  std::shared_ptr<Renderer> renderer_;
  Router router_;
  std::once_flag frozen_;
  std::unique_ptr<Serving> serving_;
};

}  // namespace web
