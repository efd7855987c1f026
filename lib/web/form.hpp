#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "web/multipart.hpp"

namespace web {

// The form of one request: each field name with its values in the order they were read, and
// the files of a multipart body. Values are byte strings exactly as decoded. Destroying the
// form removes the request's temporary file, if one was made.
class Form {
 public:
  Form();
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Appends `value` to the list of `name`.
  void add(std::string name, std::string value);
  // The first value of `name`, or empty text when the name is absent.
  std::string_view value(std::string_view name) const;
  // Every value of `name` in order (empty when absent).
  const std::vector<std::string>& values(std::string_view name) const;
  bool has(std::string_view name) const { return values_.find(name) != values_.end(); }
  // The number of distinct field names.
  std::size_t size() const { return values_.size(); }

  // Takes the fields (appended after those already here), files and temporary file of a
  // multipart body.
  void adopt(MultipartForm&& multipart);
  const std::vector<FormFile>& files() const { return files_; }
  // The temporary file holding large files, or null.
  const TempFile* tempFile() const { return tempFile_.get(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::vector<FormFile> files_;
  std::unique_ptr<TempFile> tempFile_;
};

// Limits of the form reader; the defaults are the server's.
struct FormLimits {
  // The largest url-encoded body that is used.
  std::size_t maxUrlEncoded = 10 << 20;
  MultipartLimits multipart;
};

// Reads the form of `request`: the pairs of its raw query always, and its body by media type
// (the Content-Type up to its first ";", any case, blanks trimmed; none counts as
// "application/octet-stream"):
//   application/x-www-form-urlencoded  the body, read to its end, if it is no longer than
//                                      maxUrlEncoded and reads without error; its values come
//                                      before the query's;
//   multipart/form-data with boundary  the fields of the body if it parses within its limits,
//                                      after the query's values;
//   anything else                      the body is not read.
// Never fails: a body that cannot be used adds no values and the query's stand.
// A url-encoded body of kLongFormBytes or more is decoded, and then freed, by a job on
// `handOff` when it is set: decoding megabytes holds an event loop for milliseconds.
// `request` must outlive the returned awaitable. (No default arguments: g++ 12 destroys a
// defaulted class-type argument of a coroutine twice.)
constexpr std::size_t kLongFormBytes = 1 << 20;
asio::awaitable<std::unique_ptr<Form>> readForm(http::Request& request, FormLimits limits,
                                                http::HandOff handOff);

}  // namespace web
