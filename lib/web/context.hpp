#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "web/error.hpp"

namespace tmpl {
class Value;
}

namespace web {

class App;
class Form;
class Logger;

// The answer of one request as handlers see it: status 200 until one is set; the first status
// commits the answer (status and headers fixed), a later one changes nothing; every body byte
// written is counted for the request log.
class Response {
 public:
  explicit Response(http::ResponseWriter& writer, Logger* logger = nullptr)
      : writer_(writer), logger_(logger) {}

  http::Headers& headers() { return writer_.headers(); }
  int status() const { return status_; }
  bool committed() const { return committed_; }
  std::int64_t size() const { return size_; }

  // Commits with `status`; on a committed answer only asks for a (never printed) warning.
  void writeHeader(int status);
  // Appends body bytes, committing first with the current status.
  asio::awaitable<Error> write(std::string_view data);
  // Appends `count` bytes of the open file `fd` from `offset`.
  asio::awaitable<Error> writeFile(int fd, std::int64_t offset, std::int64_t count);

 private:
  http::ResponseWriter& writer_;
  Logger* logger_;
  int status_ = 200;
  bool committed_ = false;
  std::int64_t size_ = 0;
};

// Everything one request carries through the router, the middleware and its handler.
class Context {
 public:
  Context(App& app, http::Request& request, http::ResponseWriter& writer);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  App& app() { return app_; }
  http::Request& request() { return request_; }
  Response& response() { return response_; }

  // The path parameter `name` exactly as matched, or empty text.
  std::string_view param(std::string_view name) const;
  void setParams(std::vector<std::pair<std::string, std::string>> params) {
    params_ = std::move(params);
  }

  // The first value of form field `name` (body by media type, then query), or empty text.
  // The form is read once per request; reading never fails.
  asio::awaitable<std::string> formValue(std::string_view name);

  // Renders template `name` with `data` into memory; on success sets Content-Type
  // "text/html; charset=UTF-8" unless set, commits `status` and writes the HTML in one write.
  // A render that is expected to be long (the last output of the same template was longer
  // than App::kLongRenderBytes, or none is known) runs on the App's worker pool while the
  // handler waits, so that the connection's event loop serves its other connections
  // meanwhile; the renderer must then not do I/O through this context. What it throws reaches
  // the connection as from any handler.
  asio::awaitable<Error> render(int status, std::string_view name, const tmpl::Value& data);
  // The same for data that takes work to lay out: `build` makes the data and hands it to
  // `emit`, which renders, and gives back emit's outcome. Both run where the render runs, so
  // that for a long render the layout does not hold up the event loop either.
  using Emit = std::function<Error(const tmpl::Value& data)>;
  using DataBuilder = std::function<Error(const Emit& emit)>;
  asio::awaitable<Error> render(int status, std::string_view name, DataBuilder build);
  // Plain text: Content-Type "text/plain; charset=UTF-8" unless set non-empty, `status`, then
  // `text`.
  asio::awaitable<Error> string(int status, std::string_view text);
  // `status` with no body.
  Error noContent(int status);
  // `status` with a Location header and no body. The location's control bytes but CR and LF
  // go out as "%XX"; every other byte as given.
  Error redirect(int status, std::string_view location);

  // Hands `err` to the central error handler (answers it unless committed).
  asio::awaitable<void> handleError(const Error& err);

 private:
  // Both render()s: `build` when given, else `data`.
  asio::awaitable<Error> renderHtml(int status, std::string_view name, const tmpl::Value* data,
                                    DataBuilder build);

  App& app_;
  http::Request& request_;
  Response response_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::unique_ptr<Form> form_;
};

// A handler answers through the context and gives back success or an error value.
using Handler = std::function<asio::awaitable<Error>(Context&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace web
