#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace web {

// One temporary file per request, created on demand as "multipart-XXXXXX" and removed
// (closed and unlinked) when this object dies.
class TempFile {
 public:
  // Creates the file in `dir` (empty: TMPDIR or /tmp); null when it cannot be created.
  static std::unique_ptr<TempFile> create(const std::string& dir);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Appends all of `data`; false when the write fails.
  bool append(std::string_view data);

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  std::int64_t size() const { return size_; }

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_;
  std::int64_t size_ = 0;
};

}  // namespace web
