#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace web {

// Threads for work too long to run on an event loop (a render of a long page, the copying of
// a long body into a socket), so that the loop goes on serving its other connections
// meanwhile. A coroutine hands a job over with run() and is resumed on its own executor when
// the job is done.
//
// The threads run under the idle scheduling policy, so that a loop thread that wakes up takes
// a core from a job at once. That makes every lock that a loop shares with them a trap: a pool
// thread that is preempted while it holds one keeps the loop waiting until a core is free for
// it, which on a busy machine may be long. So a loop never waits for a pool thread: it pushes a
// job onto a list with one atomic exchange and wakes a thread with a bare futex, and the job's
// end is signalled through an eventfd that the loop's own reactor watches (posting to the
// loop's io_context would take the loop's lock and make a system call under it).
class WorkerPool {
 public:
  // Starts `threads` threads (at least one). Each has the default thread stack, whose bounds
  // the template engine's stack guard reads like on any other thread.
  explicit WorkerPool(unsigned threads);
  // stop(); the jobs that never ran are dropped, and the coroutines that wait for them wait
  // until their executors are destroyed.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a pool thread while the calling coroutine waits, then resumes it on its own
  // executor. What `job` throws is thrown again here, on the caller's thread (as a new throw
  // with the same text, the original nested in it, so that its trace is recorded there too).
  // `job` may use the caller's locals: they outlive the wait. When no descriptor is left for
  // the signal, the job runs here at once.
  asio::awaitable<void> run(std::function<void()> job);

  // Frees `text` on a pool thread, later. Freeing a large block unmaps it, which takes the
  // process's memory map lock; a pool thread may hold that lock, so a loop should not free one.
  // While the kept buffers hold less than kKeptBytes, its memory is kept for takeBuffer().
  void discard(std::string text);
  // For a job: an empty text with the memory of one that discard() kept, or a new one. A page
  // rendered into memory already mapped and touched costs no page faults, and the map lock
  // that faults and unmapping take is left to others.
  static constexpr std::size_t kKeptBytes = 32u << 20;
  std::string takeBuffer();

  // Lets the jobs that are running finish, runs no other, and joins the threads. Once.
  void stop();

  // A job in the queue.
  struct Job {
    virtual ~Job() = default;
    // Runs on a pool thread; the pool does not touch the job afterwards.
    virtual void runHere() = 0;
    // For a job still queued when the pool stops.
    virtual void drop() {}
    Job* next = nullptr;
  };

 private:
  struct Discard;
  void push(Job* job);
  void keep(std::string text);
  Job* pop();  // blocks; null once stopping
  void work();

  std::atomic<Job*> incoming_{nullptr};    // pushed jobs, newest first
  std::mutex queueLock_;                   // taken by pool threads only
  Job* head_ = nullptr;                    // jobs taken from incoming_, oldest first
  std::atomic<std::uint32_t> queued_{0};   // jobs linked and not yet taken
  std::atomic<std::uint32_t> signals_{0};  // futex word: changes with every push and at stop
  std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;

  std::mutex keptLock_;  // taken by pool threads only
  std::vector<std::string> kept_;
  std::size_t keptBytes_ = 0;
};

}  // namespace web
