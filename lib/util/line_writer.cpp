#include "util/line_writer.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace util {
namespace {

// Lines taken for one writev(2); well under IOV_MAX.
constexpr std::size_t kBatchLines = 256;

// SIGPIPE was ignored when the process started: then a broken pipe only fails writes.
bool sigpipeIgnoredAtStart() {
  static const bool ignored = [] {
    struct sigaction sa {};
    return sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
  }();
  return ignored;
}

// Make sure the answer is taken before any thread can change the disposition.
[[maybe_unused]] const bool kSigpipeProbe = sigpipeIgnoredAtStart();

// Delivers SIGPIPE to this thread with its default action, should it be blocked after all.
[[noreturn]] void dieOfSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  _exit(141);  // not reached while SIGPIPE keeps its default action
}

}  // namespace

LineWriter::LineWriter(int fd, std::size_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // A regular file has no reader to wait for, nor has a device that is no terminal (such as
    // /dev/null); a terminal can be stopped by its user, so it is written from the queue.
    if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !::isatty(fd))) direct_ = Direct::kFile;
    if (S_ISFIFO(st.st_mode)) direct_ = Direct::kPipe;
  }
  thread_ = std::thread([this] {
    // The thread inherits the mask of whoever made the writer, an I/O thread maybe, which
    // blocks SIGPIPE for its sockets; descriptor writes here must feel it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    run();
  });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

bool LineWriter::tryWriteNow(std::string_view line, int& error) {
  const Direct direct = direct_.load(std::memory_order_relaxed);
  if (direct == Direct::kNone || line.size() > PIPE_BUF) return false;
  directInFlight_.fetch_add(1);
  bool wrote = false;
  // The writer thread waits for this write once it has lines: none is ever written beside it.
  for (bool go = !queueActive_.load(); go;) {
    // A pipe is asked not to wait: it then takes a line of up to PIPE_BUF bytes whole or not
    // at all. A regular file has no reader to wait for.
    iovec iov{const_cast<char*>(line.data()), line.size()};
    const ssize_t n = direct == Direct::kPipe ? ::pwritev2(fd_, &iov, 1, -1, RWF_NOWAIT)
                                              : ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // full: queue it
    if (n < 0 && errno == EOPNOTSUPP) {  // a kernel or file that cannot: always queue
      direct_.store(Direct::kNone, std::memory_order_relaxed);
      break;
    }
    if (n < 0 && errno == EPIPE && !sigpipeIgnoredAtStart()) dieOfSigpipe();
    // A regular file may take part of a line (a full disk): the rest follows at once. A pipe
    // asked not to wait never cuts a line this short.
    if (n > 0 && static_cast<std::size_t>(n) < line.size() && direct == Direct::kFile) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    wrote = true;
    error = n < 0 ? errno : static_cast<std::size_t>(n) == line.size() ? 0 : EIO;
    go = false;
  }
  if (directInFlight_.fetch_sub(1) == 1 && queueActive_.load()) directInFlight_.notify_all();
  return wrote;
}

void LineWriter::submit(std::string line, LineDone done) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
    queueActive_.store(true);
    const std::size_t size = line.size();
    // Behind lines that wait for room, or beyond the bound, a line waits too.
    if (!waiting_.empty() || (queuedBytes_ != 0 && queuedBytes_ + size > maxBytes_)) {
      waiting_.push_back(Line{std::move(line), std::move(done)});
      return;
    }
    queuedBytes_ += size;
    queue_.push_back(Line{std::move(line), std::move(done)});
    wake = idle_;
    idle_ = false;
  }
  if (wake) work_.notify_one();
}

int LineWriter::write(std::string line) {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  int error = 0;
  submit(std::move(line), [&](int e) {
    std::lock_guard lock(m);
    error = e;
    finished = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return finished; });
  return error;
}

void LineWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = submitted_;
  done_.wait(lock, [&] { return completed_ >= target; });
}

std::size_t LineWriter::queuedBytes() const {
  std::lock_guard lock(mutex_);
  return queuedBytes_;
}

std::size_t LineWriter::waitingLines() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void LineWriter::admitWaiting() {
  while (!waiting_.empty()) {
    const std::size_t size = waiting_.front().text.size();
    if (queuedBytes_ != 0 && queuedBytes_ + size > maxBytes_) break;
    queuedBytes_ += size;
    queue_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
}

void LineWriter::run() {
  std::deque<Line> batch;
  std::vector<int> errors;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      queueActive_.store(false);
      if (stop_ && waiting_.empty()) return;
      idle_ = true;
      work_.wait(lock, [&] { return !queue_.empty() || stop_; });
      idle_ = false;
      continue;
    }
    // The batch stays counted in the queue until it is written, so the bound covers it.
    const std::size_t take = std::min(queue_.size(), kBatchLines);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < take; ++i) {
      bytes += queue_.front().text.size();
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    // Direct writes that began before the queue was active finish first.
    for (int n = directInFlight_.load(); n != 0; n = directInFlight_.load()) {
      directInFlight_.wait(n);
    }
    writeBatch(batch, errors);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].done) batch[i].done(errors[i]);
    }
    // The completions go before the count moves, so that after flush() none still runs.
    batch.clear();
    lock.lock();
    queuedBytes_ -= bytes;
    admitWaiting();
    completed_ += take;
    done_.notify_all();
  }
}

void LineWriter::writeBatch(std::deque<Line>& batch, std::vector<int>& errors) {
  errors.assign(batch.size(), 0);
  std::vector<iovec> iov(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    iov[i].iov_base = batch[i].text.data();
    iov[i].iov_len = batch[i].text.size();
  }
  std::size_t at = 0;  // the first line not yet written whole
  while (at < iov.size()) {
    if (iov[at].iov_len == 0) {
      ++at;
      continue;
    }
    const ssize_t n = ::writev(fd_, &iov[at], static_cast<int>(iov.size() - at));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && !sigpipeIgnoredAtStart()) dieOfSigpipe();
      // The line in progress is lost; the next ones are still tried, each on its own.
      errors[at++] = errno;
      continue;
    }
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t part = std::min(left, iov[at].iov_len);
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + part;
      iov[at].iov_len -= part;
      left -= part;
      if (iov[at].iov_len == 0) ++at;
    }
  }
}

}  // namespace util
