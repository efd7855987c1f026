// Fuzzes the pair parser and the url-encoded form path on arbitrary bytes, with no sockets.
// Input: byte 0 picks the read piece size; the rest up to the first "\n" is the raw query,
// the remainder the body.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "support/string_body.hpp"
#include "web/form.hpp"
#include "web/query.hpp"

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto pairs = web::parsePairs(in);
  check(pairs.size() <= static_cast<std::size_t>(std::count(in.begin(), in.end(), '&')) + 1);
  if (in.empty()) return 0;

  std::size_t piece = static_cast<std::uint8_t>(in[0]) % 17 + 1;
  in.remove_prefix(1);
  std::size_t nl = in.find('\n');
  std::string_view query = in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  support::StringBody reader(std::string(body), piece);
  http::Request request;
  request.rawQuery = std::string(query);
  request.headers.add("Content-Type", "Application/X-WWW-Form-Urlencoded; charset=UTF-8");
  request.body = &reader;
  web::FormLimits limits;
  limits.maxUrlEncoded = 256;

  std::unique_ptr<web::Form> form;
  asio::io_context io;
  asio::co_spawn(io, web::readForm(request, limits, http::HandOff()),
                 [&](std::exception_ptr e, std::unique_ptr<web::Form> f) {
                   if (e) std::rethrow_exception(e);
                   form = std::move(f);
                 });
  io.run();
  check(form != nullptr);

  // The body wins when it is used; the query fills in the rest.
  if (body.size() <= limits.maxUrlEncoded) {
    std::map<std::string, std::string> first;
    for (auto& [name, value] : web::parsePairs(body)) first.emplace(name, value);
    for (const auto& [name, value] : first) check(form->value(name) == value);
  }
  return 0;
}
