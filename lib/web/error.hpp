#pragma once

#include <memory>
#include <string>
#include <utility>

namespace web {

// The dynamic part of an error value: something with a text.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string text() const = 0;
};

// What a handler gives back: empty for success, else a shared, immutable error value.
class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  explicit operator bool() const { return value_ != nullptr; }
  std::string text() const { return value_ ? value_->text() : std::string(); }
  const ErrorValue* get() const { return value_.get(); }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// A plain error whose text is given.
class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string text() const override { return text_; }

 private:
  std::string text_;
};

inline Error newError(std::string text) {
  return Error(std::make_shared<const TextError>(std::move(text)));
}

// An error that carries its own answer: a status and a message, and maybe an inner error.
// Its text is "code=%d, message=%v", with ", internal=%v" when there is an inner error.
class HttpError final : public ErrorValue {
 public:
  HttpError(int status, std::string message, Error inner = {})
      : status_(status), message_(std::move(message)), inner_(std::move(inner)) {}

  int status() const { return status_; }
  const std::string& message() const { return message_; }
  const Error& inner() const { return inner_; }
  std::string text() const override {
    std::string t = "code=" + std::to_string(status_) + ", message=" + message_;
    if (inner_) t += ", internal=" + inner_.text();
    return t;
  }

 private:
  int status_;
  std::string message_;
  Error inner_;
};

inline Error newHttpError(int status, std::string message, Error inner = {}) {
  return Error(std::make_shared<const HttpError>(status, std::move(message), std::move(inner)));
}

// The HTTP error value directly behind `e`, or null.
inline const HttpError* asHttpError(const Error& e) {
  return dynamic_cast<const HttpError*>(e.get());
}

// The two shared answers of the router, made once.
const Error& errNotFound();          // 404 "Not Found"
const Error& errMethodNotAllowed();  // 405 "Method Not Allowed"

}  // namespace web
