#include "util/stdout.hpp"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>

namespace util {
namespace {

std::mutex& stdoutMutex() {
  static std::mutex m;
  return m;
}

// SIGPIPE was ignored when the process started: then a broken stdout pipe only fails writes.
bool sigpipeIgnoredAtStart() {
  static const bool ignored = [] {
    struct sigaction sa {};
    return sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
  }();
  return ignored;
}

// Delivers SIGPIPE to this thread with its default action, even if the thread blocks it.
[[noreturn]] void dieOfSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  _exit(141);  // not reached while SIGPIPE keeps its default action
}

// Make sure the answer is taken before any thread can change the disposition.
[[maybe_unused]] const bool kSigpipeProbe = sigpipeIgnoredAtStart();

}  // namespace

namespace {

// Writes all of `line`, continuing after partial writes.
bool writeAll(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && !sigpipeIgnoredAtStart()) dieOfSigpipe();
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool writeStdout(std::string_view line) {
  // The kernel keeps one write(2) of up to PIPE_BUF bytes whole, on pipes, files and terminals
  // alike, so the usual line needs no lock: taking one would serialize every request on it.
  // Longer lines may be split into several writes and go under the lock.
  if (line.size() <= PIPE_BUF) return writeAll(line);
  std::lock_guard lock(stdoutMutex());
  return writeAll(line);
}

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
