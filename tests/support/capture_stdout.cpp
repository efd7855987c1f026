/*
 * Swaps descriptor 1 for an unlinked temporary file and back again; a non-negative saved_ marks a
 * running capture, so the destructor may call finish() after a test already has.
 */
#include "support/capture_stdout.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "util/stdout.hpp"

namespace support {

CaptureStdout::CaptureStdout() {
  // Text buffered earlier goes to the old output, not into the capture.
  std::fflush(stdout);
  char name[] = "/tmp/capture-stdout-XXXXXX";
  file_ = ::mkstemp(name);
  if (file_ < 0) return;
  ::unlink(name);
  saved_ = ::dup(STDOUT_FILENO);
  ::dup2(file_, STDOUT_FILENO);
}

CaptureStdout::~CaptureStdout() { finish(); }

std::string CaptureStdout::finish() {
  if (saved_ < 0) return text_;
  std::fflush(stdout);
  util::flushStdout();  // lines queued meanwhile are written to the capture, not after it
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  saved_ = -1;
  ::lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
  ::close(file_);
  file_ = -1;
  return text_;
}

std::string CaptureStdout::current() const {
  if (saved_ < 0) return text_;
  util::flushStdout();
  std::string text;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  // pread() leaves alone the file offset that file_ shares with descriptor 1, where the next write
  // lands.
  while ((n = ::pread(file_, buf, sizeof buf, at)) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace support
