#pragma once

#include <string>
#include <string_view>

// The server's own answers, built by their rule rather than copied from the code, so that a
// test states the rule once and every case follows from it.
namespace owntest {

// The header block that every own answer carries between its status line and its body.
inline constexpr std::string_view kBlock =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// "HTTP/1.1 CODE PHRASE: REASON", the block, then "CODE PHRASE: REASON" again as the body;
// without a reason both lose their ": REASON".
inline std::string answer(int code, std::string_view phrase, std::string_view reason = {}) {
  std::string status = std::to_string(code) + " " + std::string(phrase);
  if (!reason.empty()) status += ": " + std::string(reason);
  return "HTTP/1.1 " + status + std::string(kBlock) + status;
}

// "HTTP/1.1 CODE PHRASE", the block, then a body of its own.
inline std::string answerWithBody(int code, std::string_view phrase, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(code) + " " + std::string(phrase) + std::string(kBlock) +
         std::string(body);
}

}  // namespace owntest
