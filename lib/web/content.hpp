#pragma once

#include <time.h>

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"
#include "web/error.hpp"
#include "web/range.hpp"

namespace web {

// Answers the request in `c` with the open file `fd` (readable, repositionable, positioned at
// its start; the caller closes it), whose base name is `name` and modification time `modTime`:
// "Last-Modified", the conditional headers (412, 304), the content type by extension or by
// sniffing, byte ranges (206, multipart for several, 416) or the whole file (200). Its own
// failures are answered with plain text. It always gives back success: a write that fails
// midway (the client has gone) just ends the copy.
asio::awaitable<Error> serveContent(Context& c, std::string name, struct timespec modTime, int fd);

namespace detail {

// Whether an If-Match / If-None-Match list holds "*" before its first element that is no
// well-formed entity tag.
bool entityTagListHasStar(std::string_view list);

// Whether an If-Range value holds for a file modified in second `modSec`: only a date in that
// same second does; an entity tag never does.
bool ifRangeHolds(std::string_view value, std::int64_t modSec);

// The pieces of a multipart/byteranges body: the head before each part's bytes and the tail
// after the last part. Their lengths plus the ranges' lengths are the whole body's length.
struct MultipartLayout {
  std::vector<std::string> heads;
  std::string tail;
  std::int64_t contentLength = 0;
};
MultipartLayout multipartLayout(std::string_view boundary, std::string_view contentType,
                                const std::vector<ByteRange>& ranges, std::int64_t size);

// 60 lower-case hexadecimal digits from 30 bytes of the system's secure random source; empty
// when the source fails.
std::string randomBoundary();

}  // namespace detail

}  // namespace web
