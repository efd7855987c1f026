// Fuzzes the multipart parser on arbitrary bytes, with no sockets. Byte 0 picks the read piece
// size and the mode: even reads the rest as a body with the boundary "XyZ"; odd takes the rest
// up to the first "\n" as the request's Content-Type (so the boundary comes from the input)
// and goes through the whole form reader.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "support/string_body.hpp"
#include "web/form.hpp"
#include "web/multipart.hpp"

namespace {

using fuzz::check;

web::MultipartLimits smallLimits() {
  web::MultipartLimits limits;
  limits.maxParts = 20;
  limits.budget = 8192;
  limits.maxFileMemory = 64;
  limits.maxHeaderFields = 50;
  return limits;
}

void checkFiles(const std::vector<web::FormFile>& files, const web::TempFile* temp,
                const web::MultipartLimits& limits) {
  std::int64_t inMemory = 0;
  for (const web::FormFile& f : files) {
    check(!f.fileName.empty());
    if (f.inTempFile) {
      check(temp != nullptr && f.offset + f.size <= temp->size());
    } else {
      inMemory += f.size;
    }
  }
  check(inMemory <= limits.maxFileMemory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t piece = data[0] / 2 % 17 + 1;
  web::MultipartLimits limits = smallLimits();
  asio::io_context io;

  if (data[0] % 2 == 0) {
    support::StringBody reader(std::string(in), piece);
    std::optional<web::MultipartForm> got;
    asio::co_spawn(io, web::readMultipart(reader, "XyZ", limits),
                   [&](std::exception_ptr e, std::optional<web::MultipartForm> form) {
                     if (e) std::rethrow_exception(e);
                     got = std::move(form);
                   });
    io.run();
    if (got) {
      check(got->fields.size() <= limits.maxParts);
      checkFiles(got->files, got->tempFile.get(), limits);
    }
    return 0;
  }

  std::size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  support::StringBody reader(std::string(in.substr(nl + 1)), piece);
  http::Request request;
  request.headers.add("Content-Type", std::string(in.substr(0, nl)));
  request.body = &reader;
  web::FormLimits formLimits;
  formLimits.maxUrlEncoded = 256;
  formLimits.multipart = limits;
  std::unique_ptr<web::Form> form;
  asio::co_spawn(io, web::readForm(request, formLimits, http::HandOff()),
                 [&](std::exception_ptr e, std::unique_ptr<web::Form> f) {
                   if (e) std::rethrow_exception(e);
                   form = std::move(f);
                 });
  io.run();
  check(form != nullptr);
  checkFiles(form->files(), form->tempFile(), limits);
  return 0;
}
