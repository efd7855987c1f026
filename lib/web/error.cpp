#include "web/error.hpp"

namespace web {

// Shared values: every unmatched request hands out the same error, made on first use.
const Error& errNotFound() {
  static const Error kErr = newHttpError(404, "Not Found");
  return kErr;
}

const Error& errMethodNotAllowed() {
  static const Error kErr = newHttpError(405, "Method Not Allowed");
  return kErr;
}

}  // namespace web
