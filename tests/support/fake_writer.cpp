/*
 * Stands in for the server's two ends of a handler call: FakeWriter records the response in
 * memory, and makeRequest() builds the request. Both write calls fix the status first, then fail
 * or append to body_.
 */
#include "support/fake_writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/hex.hpp"

namespace support {

void FakeWriter::writeHeader(int status) {
  ++writeHeaderCalls_;
  // Only the first status counts; sent_ is copied with it, so later changes to headers_ do not
  // show there.
  if (status_ != 0) return;
  status_ = status;
  sent_ = headers_;
}

asio::awaitable<std::error_code> FakeWriter::write(std::string_view data) {
  ++writes_;
  if (status_ == 0) writeHeader(200);
  if (failure_) co_return failure_;
  body_.append(data);
  co_return std::error_code();
}

asio::awaitable<std::error_code> FakeWriter::writeFile(int fd, std::int64_t offset,
                                                       std::int64_t count, std::int64_t& written) {
  ++writes_;
  written = 0;
  if (status_ == 0) writeHeader(200);
  if (failure_) co_return failure_;
  std::string buf(static_cast<std::size_t>(count), '\0');
  // A short read at the end of the file is no error: `written` tells how much came.
  ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
  if (n < 0) co_return std::error_code(errno, std::system_category());
  buf.resize(static_cast<std::size_t>(n));
  body_ += buf;
  written = n;
  co_return std::error_code();
}

std::string percentDecode(std::string_view raw) {
  using util::hexValue;
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both digits must be there: "%41" gives 4*16+1 = 65, 'A', while "%4" stays.
    if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 &&
        hexValue(raw[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

http::Request makeRequest(std::string method, std::string target, StringBody* body) {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  // `t` views req.target, so the target has to be moved in first.
  std::string_view t = req.target;
  std::size_t q = t.find('?');
  req.rawPath = std::string(t.substr(0, q));
  if (q != std::string_view::npos) req.rawQuery = std::string(t.substr(q + 1));
  req.path = percentDecode(req.rawPath);
  req.host = "127.0.0.1";
  req.headers.add("Host", "127.0.0.1");
  static StringBody empty;
  req.body = body ? body : &empty;
  return req;
}

}  // namespace support
