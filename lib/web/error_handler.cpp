/*
 * Turns an error value into an HTTP answer. handleHttpError takes the status and message from
 * errorAnswer and the JSON text from errorBody, laid out as wantsPretty decides. It stops at once
 * on a committed answer, whose status and headers can no longer change.
 */
#include "web/error_handler.hpp"

#include "util/json.hpp"
#include "web/app.hpp"
#include "web/query.hpp"

namespace web {

namespace detail {

ErrorAnswer errorAnswer(const Error& err) {
  if (const HttpError* he = asHttpError(err)) {
    // Only one level is unwrapped: a 401 holding a 404 that holds a 500 answers 404. A plain inner
    // error leaves the outer status and message.
    if (const HttpError* inner = asHttpError(he->inner()))
      return {inner->status(), inner->message()};
    return {he->status(), he->message()};
  }
  return {500, "Internal Server Error"};
}

std::string errorBody(std::string_view message, bool pretty) {
  std::string body = pretty ? "{\n  \"message\": \"" : "{\"message\":\"";
  // HTML-safe, so the body stays inert even where a client treats it as markup.
  util::escapeJsonStringHtmlSafe(body, message);
  body += pretty ? "\"\n}\n" : "\"}\n";
  return body;
}

bool wantsPretty(std::string_view rawQuery) {
  for (const auto& [key, value] : parsePairs(rawQuery))
    if (key == "pretty") return true;
  return false;
}

}  // namespace detail

asio::awaitable<void> handleHttpError(const Error& err, Context& c) {
  Response& res = c.response();
  if (res.committed()) co_return;
  detail::ErrorAnswer answer = detail::errorAnswer(err);
  if (c.request().method == "HEAD") {
    res.writeHeader(answer.status);
    co_return;
  }
  // The type has to be set before writeHeader, which fixes the headers.
  if (res.headers().get("Content-Type").empty())
    res.headers().set("Content-Type", "application/json");
  res.writeHeader(answer.status);
  Error failed = co_await res.write(
      detail::errorBody(answer.message, detail::wantsPretty(c.request().rawQuery)));
  if (failed) c.app().logger().error(failed.text());
}

}  // namespace web
