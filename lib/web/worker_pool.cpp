#include "web/worker_pool.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <exception>
#include <stdexcept>

namespace web {

namespace {

// Niceness of the pool's threads where the idle policy is refused: the scheduler then gives a
// runnable loop thread about ten times the share of a job on the same core.
constexpr int kJobNiceness = 10;
constexpr int kMaxNiceness = 19;

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word, int count) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

// A fault that is no std::exception, thrown again: what() is not there to be kept.
struct ForeignFault {};

// Throws `fault` again through an ordinary throw, so that the throw is recorded on this
// thread (the connection logs the trace of its thread's last throw); the original is nested.
[[noreturn]] void throwHere(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error(e.what()));
  } catch (...) {
    std::throw_with_nested(ForeignFault{});
  }
}

// A job whose coroutine waits on the loop: its end is one write to the eventfd that the loop
// watches, the last the pool thread does with the job (the coroutine may be gone right after).
struct Waiting final : WorkerPool::Job {
  std::function<void()>* fn = nullptr;
  std::exception_ptr fault;
  int signal = -1;
  void runHere() override {
    try {
      (*fn)();
    } catch (...) {
      fault = std::current_exception();
    }
    const int fd = signal;
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
};

}  // namespace

struct WorkerPool::Discard final : Job {
  Discard(WorkerPool& p, std::string t) : pool(p), text(std::move(t)) {}
  WorkerPool& pool;
  std::string text;
  void runHere() override {
    pool.keep(std::move(text));
    delete this;
  }
  void drop() override { delete this; }
};

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  if (threads_.empty()) return;
  stopping_.store(true);
  signals_.fetch_add(1);
  futexWake(signals_, INT_MAX);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  for (Job* j = std::exchange(head_, nullptr); j;) std::exchange(j, j->next)->drop();
  for (Job* j = incoming_.exchange(nullptr); j;) std::exchange(j, j->next)->drop();
}

void WorkerPool::push(Job* job) {
  job->next = incoming_.load(std::memory_order_relaxed);
  while (!incoming_.compare_exchange_weak(job->next, job, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  queued_.fetch_add(1);
  signals_.fetch_add(1);
  if (sleepers_.load() > 0) futexWake(signals_, 1);
}

WorkerPool::Job* WorkerPool::pop() {
  for (;;) {
    if (stopping_.load()) return nullptr;
    std::uint32_t n = queued_.load();
    if (n > 0) {
      if (!queued_.compare_exchange_weak(n, n - 1)) continue;
      // A count taken stands for a job that is linked already: in the queue or, when that is
      // empty, among the pushed ones, which join it oldest first.
      std::lock_guard lock(queueLock_);
      if (!head_) {
        for (Job* j = incoming_.exchange(nullptr, std::memory_order_acquire); j;) {
          Job* older = j->next;
          j->next = head_;
          head_ = j;
          j = older;
        }
      }
      Job* j = head_;
      head_ = j->next;
      return j;
    }
    const std::uint32_t seen = signals_.load();
    sleepers_.fetch_add(1);
    if (queued_.load() == 0 && !stopping_.load()) futexWait(signals_, seen);
    sleepers_.fetch_sub(1);
  }
}

void WorkerPool::work() {
  // Under the idle policy a core that runs only jobs counts as free: a loop thread that wakes
  // is placed there and preempts the job at once, where at a mere lower niceness it often
  // waited for a busy core first. Linux applies either to the calling thread alone. Failing
  // both leaves the thread at the loops' priority, which is slower for them but still correct.
  const sched_param none{};
  if (::sched_setscheduler(0, SCHED_IDLE, &none) != 0) {
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
      (void)::setpriority(PRIO_PROCESS, tid, std::min(kMaxNiceness, niceness + kJobNiceness));
  }
  while (Job* j = pop()) j->runHere();
}

void WorkerPool::discard(std::string text) { push(new Discard(*this, std::move(text))); }

void WorkerPool::keep(std::string text) {
  std::lock_guard lock(keptLock_);
  if (keptBytes_ + text.capacity() > kKeptBytes) return;  // freed on the way out
  keptBytes_ += text.capacity();
  kept_.push_back(std::move(text));
}

std::string WorkerPool::takeBuffer() {
  std::string out;
  {
    std::lock_guard lock(keptLock_);
    if (kept_.empty()) return out;
    out = std::move(kept_.back());
    kept_.pop_back();
    keptBytes_ -= out.capacity();
  }
  out.clear();
  return out;
}

asio::awaitable<void> WorkerPool::run(std::function<void()> job) {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    job();
    co_return;
  }
  asio::posix::stream_descriptor signal(co_await asio::this_coro::executor, fd);
  Waiting w;
  w.fn = &job;
  w.signal = fd;
  push(&w);
  // The job uses this frame until it has signalled: wait for that whatever the reactor says.
  // Reading the count (plain read and write, not their eventfd wrappers, so that the race
  // detector sees them) also orders the job's writes before what follows.
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) != sizeof count) {
    auto [ec] = co_await signal.async_wait(asio::posix::descriptor_base::wait_read,
                                           asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, -1);
    }
  }
  if (w.fault) throwHere(w.fault);
}

}  // namespace web
