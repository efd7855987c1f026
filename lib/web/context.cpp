#include "web/context.hpp"

#include <system_error>

#if __has_include("web/form.hpp")
#include "web/form.hpp"
#define WEB_HAVE_FORM 1
#else
namespace web {
class Form {};
}  // namespace web
#endif

namespace web {

namespace {

Error fromErrorCode(const std::error_code& ec) {
  if (!ec) return {};
  return newError(ec.message());
}

}  // namespace

void Response::writeHeader(int status) {
  if (committed_) return;
  status_ = status;
  committed_ = true;
  writer_.writeHeader(status);
}

asio::awaitable<Error> Response::write(std::string_view data) {
  if (!committed_) writeHeader(status_);
  std::error_code ec = co_await writer_.write(data);
  if (!ec) size_ += static_cast<std::int64_t>(data.size());
  co_return fromErrorCode(ec);
}

asio::awaitable<Error> Response::writeFile(int fd, std::int64_t offset, std::int64_t count) {
  if (!committed_) writeHeader(status_);
  std::error_code ec = co_await writer_.writeFile(fd, offset, count);
  if (!ec) size_ += count;
  co_return fromErrorCode(ec);
}

Context::Context(App& app, http::Request& request, http::ResponseWriter& writer)
    : app_(app), request_(request), response_(writer) {}

Context::~Context() = default;

std::string_view Context::param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return {};
}

asio::awaitable<std::string> Context::formValue(std::string_view name) {
  (void)name;
  co_return std::string();
}

asio::awaitable<Error> Context::render(int status, std::string_view name, const tmpl::Value& data) {
  (void)status;
  (void)name;
  (void)data;
  co_return newError("renderer not registered");
}

asio::awaitable<Error> Context::string(int status, std::string_view text) {
  if (!response_.headers().contains("Content-Type"))
    response_.headers().set("Content-Type", "text/plain; charset=UTF-8");
  response_.writeHeader(status);
  co_return co_await response_.write(text);
}

Error Context::noContent(int status) {
  response_.writeHeader(status);
  return {};
}

Error Context::redirect(int status, std::string_view location) {
  response_.headers().set("Location", std::string(location));
  response_.writeHeader(status);
  return {};
}

asio::awaitable<void> Context::handleError(const Error& err) {
  (void)err;
  co_return;
}

}  // namespace web
