#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// A parsed answer as the tests see it.
struct ParsedResponse {
  int status = 0;
  std::string reason;
  std::string head;  // the status line and header fields as received
  std::string body;  // with chunked framing undone
};

}  // namespace support
