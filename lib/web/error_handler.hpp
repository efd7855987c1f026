#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "web/context.hpp"
#include "web/error.hpp"

namespace web {

// The central error handler: turns an error that a handler returned into the answer, unless
// the answer is already committed (then nothing is sent and nothing is logged).
//  - an HTTP error value answers its own status and message, or those of an HTTP error value
//    directly inside it; any other error answers 500 "Internal Server Error";
//  - HEAD gets the status alone;
//  - otherwise Content-Type "application/json" (unless set non-empty) and {"message":"..."} with
//    a line feed, indented when the query has the key "pretty";
//  - a failed write becomes one ERROR line of the framework logger.
asio::awaitable<void> handleHttpError(const Error& err, Context& c);

namespace detail {

struct ErrorAnswer {
  int status;
  std::string message;
};

// The status and message that `err` is answered with.
ErrorAnswer errorAnswer(const Error& err);

// The JSON body for `message`, compact or indented, with its closing line feed.
std::string errorBody(std::string_view message, bool pretty);

// Whether the query string has the key "pretty", with any value or none.
bool wantsPretty(std::string_view rawQuery);

}  // namespace detail

}  // namespace web
