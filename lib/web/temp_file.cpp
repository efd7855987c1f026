/*
 * Spools bytes to a uniquely named file that lives as long as its owner, with the size counted as
 * writes land.
 */
#include "web/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace web {

std::unique_ptr<TempFile> TempFile::create(const std::string& dir) {
  std::string d = dir;
  if (d.empty()) {
    const char* env = std::getenv("TMPDIR");
    d = (env && *env) ? env : "/tmp";
  }
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  std::string path = d + "/multipart-XXXXXX";
  // Replaces the X's in place, so `path` then holds the name the destructor unlinks.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TempFile>(new TempFile(std::move(path), fd));
}

TempFile::~TempFile() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool TempFile::append(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be partial: 4 of 10 bytes leave 6 to retry, and size_ keeps the 4 even if that
    // fails.
    data.remove_prefix(static_cast<std::size_t>(n));
    size_ += n;
  }
  return true;
}

}  // namespace web
