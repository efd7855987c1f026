#include "web/context.hpp"

#include <system_error>

#include "util/percent.hpp"
#include "web/app.hpp"
#include "web/error_handler.hpp"
#include "web/form.hpp"
#include "web/renderer.hpp"

namespace web {

namespace {

// A failed socket write becomes an error value with the system's text.
Error fromErrorCode(const std::error_code& ec) {
  if (!ec) return {};
  return newError(ec.message());
}

// A location with its control bytes (00-1F, 7F) written as "%XX", since none may stand raw in
// a field value or a URL. CR and LF stay: the server writes them as spaces, as in every value.
// Every other byte is kept, so a location that was right goes out unchanged.
std::string locationValue(std::string_view location) {
  std::string out;
  out.reserve(location.size());
  for (char ch : location) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && b != '\r' && b != '\n') || b == 0x7F) {
      util::appendPercentByte(out, b);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

void Response::writeHeader(int status) {
  if (committed_) {
    if (logger_) logger_->warn("response already committed");
    return;
  }
  status_ = status;
  committed_ = true;
  writer_.writeHeader(status);
}

asio::awaitable<Error> Response::write(std::string_view data) {
  if (!committed_) writeHeader(status_);
  std::error_code ec = co_await writer_.write(data);
  if (ec) co_return fromErrorCode(ec);
  size_ += static_cast<std::int64_t>(data.size());
  co_return Error();
}

asio::awaitable<Error> Response::writeFile(int fd, std::int64_t offset, std::int64_t count) {
  if (!committed_) writeHeader(status_);
  std::int64_t written = 0;
  std::error_code ec = co_await writer_.writeFile(fd, offset, count, written);
  size_ += written;  // a copy that broke off still sent part of the file
  if (ec) co_return fromErrorCode(ec);
  co_return Error();
}

Context::Context(App& app, http::Request& request, http::ResponseWriter& writer)
    : app_(app), request_(request), response_(writer, &app.logger()) {}

Context::~Context() = default;

std::string_view Context::param(std::string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return value;
  return {};
}

asio::awaitable<std::string> Context::formValue(std::string_view name) {
  if (!form_) {
    form_ = co_await readForm(request_, FormLimits(), [this](std::function<void()> job) {
      return app_.offload(std::move(job));
    });
  }
  if (!form_) co_return std::string();
  const std::string_view value = form_->value(name);
  if (value.size() < kLongFormBytes) co_return std::string(value);
  // A copy of megabytes into fresh memory costs a page fault every 4 KiB.
  std::string copy;
  co_await app_.offload([&] { copy.assign(value); });
  co_return copy;
}

asio::awaitable<Error> Context::render(int status, std::string_view name, const tmpl::Value& data) {
  return renderHtml(status, name, &data, {});
}

asio::awaitable<Error> Context::render(int status, std::string_view name, DataBuilder build) {
  return renderHtml(status, name, nullptr, std::move(build));
}

asio::awaitable<Error> Context::renderHtml(int status, std::string_view name,
                                           const tmpl::Value* data, DataBuilder build) {
  Renderer* renderer = app_.renderer();
  if (!renderer) co_return newError("renderer not registered");
  // What the render needs and makes, behind one pointer: the renderer as an Emit is then two
  // pointers, which a function object holds without an allocation.
  struct Output {
    Renderer& renderer;
    std::string_view name;
    std::string html;
    Error err;
  } out{*renderer, name, {}, {}};
  const bool offloaded = app_.expectLongRender(name);
  auto work = [this, &out, &data, &build, offloaded] {
    if (offloaded) out.html = app_.takeBuffer();
    auto emit = [this, &out](const tmpl::Value& v) {
      return out.renderer.Render(out.html, out.name, v, *this);
    };
    out.err = build ? build(emit) : emit(*data);
  };
  // A short render stays here: a thread hop and back would cost more than it.
  if (offloaded)
    co_await app_.offload(work);
  else
    work();
  app_.noteRender(name, out.html.size());
  if (!out.err) {
    if (!response_.headers().contains("Content-Type"))
      response_.headers().set("Content-Type", "text/html; charset=UTF-8");
    if (!response_.committed()) response_.writeHeader(status);
    out.err = co_await response_.write(out.html);
  }
  // The pool frees or keeps the memory of a long page (see WorkerPool::discard).
  if (offloaded || out.html.capacity() > App::kLongRenderBytes) app_.discard(std::move(out.html));
  co_return out.err;
}

asio::awaitable<Error> Context::string(int status, std::string_view text) {
  // An empty Content-Type counts as none.
  if (response_.headers().get("Content-Type").empty())
    response_.headers().set("Content-Type", "text/plain; charset=UTF-8");
  response_.writeHeader(status);
  co_return co_await response_.write(text);
}

Error Context::noContent(int status) {
  response_.writeHeader(status);
  return {};
}

Error Context::redirect(int status, std::string_view location) {
  response_.headers().set("Location", locationValue(location));
  response_.writeHeader(status);
  return {};
}

asio::awaitable<void> Context::handleError(const Error& err) {
  co_await handleHttpError(err, *this);
}

}  // namespace web
