#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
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
#include "web/render_history.hpp"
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

  // Renders whose last output of the same template was longer than this run on the worker
  // pool (see Context::render). Set before serving starts. The output's length stands for the
  // render's time (about 0.15 ms per 100 KiB of the sample page). Measured on pages of 16 KiB
  // to 1 MiB, each at 64 connections and beside 16 connections of small requests: up to about
  // 500 KiB the hop cost 25-35 % of the page rate and moved the small requests' p99 less than
  // the spread; at 500-700 KiB it cost 10-25 % and gained 10-15 % of that p99; from 1 MiB on,
  // where a page no longer fits the allocator's heap, the pool's kept buffers tripled the rate
  // and cut that p99 from 8 to 2 ms.
  static constexpr std::size_t kLongRenderBytes = 512 * 1024;
  void setLongRenderBytes(std::size_t bytes) { longRenderBytes_ = bytes; }
  // Whether the next render of `name` goes to the worker pool; false when not serving.
  bool expectLongRender(std::string_view name) const;
  // Notes the output size of a render of `name` that just ended.
  void noteRender(std::string_view name, std::size_t bytes) {
    renderHistory_.note(name, bytes > longRenderBytes_);
  }

  // Runs `job` on the worker pool, one thread per event loop, while the calling coroutine
  // waits (see WorkerPool::run); when not serving, runs it at once.
  asio::awaitable<void> offload(std::function<void()> job);
  // Frees `text` on the worker pool when serving (see WorkerPool::discard), else here.
  void discard(std::string text);
  // On the worker pool: a buffer for a job's output (see WorkerPool::takeBuffer).
  std::string takeBuffer();

  // Registers `handler` for `method` on `path` (see Router for the pattern forms). Routes and
  // middleware are complete before serving starts: the chain is applied to them then.
  void add(std::string_view method, std::string_view path, Handler handler);

  // The working directory when the instance was made; static directories are taken from it.
  const std::string& fileRoot() const { return fileRoot_; }

  // Prints the banner, listens on `address` (":1337" form), prints the "started" line and
  // serves on one thread per core, the caller's included, with a worker pool of as many. Returns
  // the error text when serving ends, which it does only by failing.
  std::string start(std::string_view address);

  // Serves on 127.0.0.1 on an ephemeral port from `threads` background threads and a worker
  // pool of as many, with neither banner nor "started" line, for tests. Gives the port, or 0 with
  // `error` set.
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
  std::size_t longRenderBytes_ = kLongRenderBytes;
  RenderHistory renderHistory_;
  Router router_;
  std::once_flag frozen_;
  std::unique_ptr<Serving> serving_;
};

}  // namespace web
