#pragma once

#include <string>

namespace support {

// Sends file descriptor 1 to a temporary file while it lives, so that a test can read what
// the code under test wrote to standard output, also from server threads: every read first
// waits for the lines queued for standard output so far. A line that a thread submits after
// the capture has ended goes to the real standard output.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  // Ends the capture (once) and gives everything written meanwhile.
  std::string finish();
  // What has been written so far; the capture goes on.
  std::string current() const;

 private:
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

}  // namespace support
