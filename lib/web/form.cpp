/*
 * Gathers a request's query and body into one Form. readForm picks a body reader by media type:
 * url-encoded text is collected whole by readBodyUpTo and then split into pairs, while a multipart
 * body is parsed as it arrives and its result handed to adopt. Query pairs and body fields end in
 * add, so the order of those calls fixes the order of values under a name, and value returns
 * whichever came first. A body that is too long or fails gives an empty optional, and the form
 * then holds the query's pairs alone.
 */
#include "web/form.hpp"

#include <algorithm>
#include <asio/error.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "util/ascii.hpp"
#include "web/header_params.hpp"
#include "web/query.hpp"

namespace web {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string mediaTypeOf(const http::Request& request) {
  const std::string* header = request.headers.find("Content-Type");
  if (!header) return "application/octet-stream";
  std::string_view type(*header);
  return util::toLowerAscii(util::trimBlanks(type.substr(0, type.find(';'))));
}

// Reads the whole body if it holds at most `limit` bytes; never reads more than one byte past.
// A declared length (-1 for none) is room taken at once: growing a long text step by step
// remaps it each time.
asio::awaitable<std::optional<std::string>> readBodyUpTo(http::BodyReader& body, std::size_t limit,
                                                         std::int64_t declared) {
  std::string data;
  // The test for a positive length comes before the conversion to unsigned, where -1 would become
  // a huge number. With a limit of 10 and a declared length of 5000, 11 bytes are reserved, the
  // most the loop can hold.
  if (declared > 0) data.reserve(std::min<std::uint64_t>(declared, limit + 1));
  std::vector<char> chunk(kReadChunk);
  while (true) {
    // At least 1 here, because the loop returns once data passes the limit. With limit 10 and 10
    // bytes held, one more byte is asked for, which tells a body of exactly 10 bytes from a longer
    // one.
    std::size_t room = limit + 1 - data.size();
    std::size_t want = room < chunk.size() ? room : chunk.size();
    std::error_code ec;
    std::size_t n = co_await body.read(std::span<char>(chunk.data(), want), ec);
    if (ec && ec != asio::error::eof) co_return std::nullopt;
    if (n == 0) break;
    data.append(chunk.data(), n);
    if (data.size() > limit) co_return std::nullopt;
  }
  co_return data;
}

}  // namespace

Form::Form() = default;
Form::~Form() = default;

void Form::add(std::string name, std::string value) {
  auto it = values_.find(name);
  if (it == values_.end()) it = values_.emplace(std::move(name), std::vector<std::string>()).first;
  it->second.push_back(std::move(value));
}

std::string_view Form::value(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) return {};
  return it->second.front();
}

const std::vector<std::string>& Form::values(std::string_view name) const {
  // Gives absent names a vector to refer to that outlives the call.
  static const std::vector<std::string> kNone;
  auto it = values_.find(name);
  return it == values_.end() ? kNone : it->second;
}

void Form::adopt(MultipartForm&& multipart) {
  for (auto& [name, value] : multipart.fields) add(std::move(name), std::move(value));
  for (FormFile& file : multipart.files) files_.push_back(std::move(file));
  // A body without a temporary file must not clear one already held, since entries of files_ may
  // refer to it.
  if (multipart.tempFile) tempFile_ = std::move(multipart.tempFile);
}

asio::awaitable<std::unique_ptr<Form>> readForm(http::Request& request, FormLimits limits,
                                                http::HandOff handOff) {
  auto form = std::make_unique<Form>();
  // A step of its own because its place differs by body type. For the query a=1 and a body with
  // a=2, value("a") is "2" when the body is url-encoded and "1" when it is multipart.
  auto addQuery = [&] {
    for (auto& [name, value] : parsePairs(request.rawQuery))
      form->add(std::move(name), std::move(value));
  };
  const std::string type = mediaTypeOf(request);

  if (type == "application/x-www-form-urlencoded") {
    if (request.body) {
      std::optional<std::string> body =
          co_await readBodyUpTo(*request.body, limits.maxUrlEncoded, request.contentLength);
      std::vector<std::pair<std::string, std::string>> pairs;
      // Touches body and pairs alone, which live in this coroutine's frame until the awaited job
      // is over; form is filled afterwards. A body that was refused leaves pairs empty.
      auto decode = [&] {
        if (body) pairs = parsePairs(*body);
        body.reset();
      };
      if (handOff && body && body->size() >= kLongFormBytes)
        co_await handOff(decode);
      else
        decode();
      for (auto& [name, value] : pairs) form->add(std::move(name), std::move(value));
    }
    addQuery();
    co_return form;
  }

  addQuery();
  if (type == "multipart/form-data" && request.body) {
    std::optional<HeaderValue> contentType = parseHeaderValue(request.headers.get("Content-Type"));
    const std::string* boundary = contentType ? contentType->param("boundary") : nullptr;
    if (boundary && !boundary->empty()) {
      // Replaces any length the caller set. The parser uses it to reserve room for file content,
      // and a value of zero or less turns that off.
      limits.multipart.bodyLength = request.contentLength;
      std::optional<MultipartForm> multipart =
          co_await readMultipart(*request.body, *boundary, std::move(limits.multipart), handOff);
      if (multipart) form->adopt(std::move(*multipart));
    }
  }
  co_return form;
}

}  // namespace web
