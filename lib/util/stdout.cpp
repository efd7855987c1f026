#include "util/stdout.hpp"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace util {

LineWriter& stdoutWriter() {
  // Never destroyed: a thread may still log while the process ends, and a stalled reader
  // must not hold up its end. Lines still queued then are lost, as with any buffered output.
  static LineWriter* const writer = new LineWriter(STDOUT_FILENO, kStdoutQueueBytes);
  return *writer;
}

void submitStdout(std::string line, LineDone done) {
  stdoutWriter().submit(std::move(line), std::move(done));
}

bool writeStdout(std::string_view line) {
  const int error = stdoutWriter().write(std::string(line));
  if (error == 0) return true;
  errno = error;
  return false;
}

void flushStdout() { stdoutWriter().flush(); }

bool stdoutIsTerminal() {
  termios t{};
  return tcgetattr(STDOUT_FILENO, &t) == 0;
}

void blockSigpipeInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace util
