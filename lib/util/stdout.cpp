#include "util/stdout.hpp"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace util {
namespace {

// Long lines, one at a time; short lines queue here too while a long one is pending.
std::mutex& longLineMutex() {
  static std::mutex m;
  return m;
}
// Short lines being written without the lock, and whether a long line waits for them or is
// being written. Both are sequentially consistent: a short writer that raised the count and
// then sees no long line pending is sure to be waited for by any long writer.
std::atomic<int> shortInFlight{0};
std::atomic<bool> longPending{false};

// A short writer is done: wake a long writer that waits for the last one.
void endShort() {
  if (shortInFlight.fetch_sub(1) == 1 && longPending.load()) shortInFlight.notify_all();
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
  // A longer line may go out in pieces (a pipe that fills up takes it bit by bit), and a short
  // line written meanwhile would land between them: so a long line waits until the short ones
  // in flight are done, and short ones that come while it is pending wait behind it.
  if (line.size() <= PIPE_BUF) {
    shortInFlight.fetch_add(1);
    if (!longPending.load()) {
      bool ok = writeAll(line);
      endShort();
      return ok;
    }
    endShort();
    std::lock_guard lock(longLineMutex());
    return writeAll(line);
  }
  std::lock_guard lock(longLineMutex());
  longPending.store(true);
  for (int n = shortInFlight.load(); n != 0; n = shortInFlight.load()) shortInFlight.wait(n);
  bool ok = writeAll(line);
  longPending.store(false);
  return ok;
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
