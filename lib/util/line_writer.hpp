#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace util {

// The outcome of one line: 0 when all of it was written, else the errno of the failed write.
using LineDone = std::function<void(int error)>;

// One thread that owns the writes to a descriptor, fed by a queue of whole lines: a submitter
// never blocks on the descriptor, however long its reader stalls. Lines go out in the order they
// were submitted, each whole (only this thread writes, so a line longer than PIPE_BUF is never
// cut by another), several at a time with one writev(2) when they queue up. Each line's
// completion runs on the writer thread once the line is written or has failed; a failed line
// is lost and the next ones are still tried.
//
// Memory stays bounded when the reader never comes back: the queue holds at most `maxBytes`
// (one line of any size when it is empty); a line that does not fit waits behind it, in
// order, and is taken in as lines are written. A submitter that waits for its completion, as a
// request does for its log line, is thus held up with its line, without blocking its thread.
//
// The writer thread leaves SIGPIPE unblocked, so that a write to a pipe whose reader has gone
// ends the process as it would any program (unless the process started with SIGPIPE ignored:
// then the write fails, and its line is lost).
//
// A line may also be written at once by its submitter (tryWriteNow) when that cannot wait for a
// reader: the queue is idle, the line is no longer than PIPE_BUF, and the descriptor is a
// regular file or a device that is no terminal (/dev/null: neither has a reader to wait for),
// or a pipe, asked per write not to wait
// (RWF_NOWAIT), which takes such a line whole or not at all. That spares the hop to
// the writer thread and back while the reader keeps up.
class LineWriter {
 public:
  LineWriter(int fd, std::size_t maxBytes);
  // Writes what was submitted, then ends the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` behind every line submitted before; never waits for the descriptor.
  void submit(std::string line, LineDone done = {});
  // Writes `line` on the calling thread if that cannot wait (above) and gives true with its
  // outcome in `error`; false when the line must be submitted instead.
  bool tryWriteNow(std::string_view line, int& error);
  // Submits `line` and waits for its outcome: for threads that may block.
  int write(std::string line);
  // Waits until every line submitted before the call is written (or has failed) and its
  // completion has run.
  void flush();

  // Bytes in the queue proper (lines being written included), and lines waiting for room.
  std::size_t queuedBytes() const;
  std::size_t waitingLines() const;

 private:
  struct Line {
    std::string text;
    LineDone done;
  };

  void run();
  void admitWaiting();  // with mutex_ held
  // Writes `batch` in order and gives each line's outcome in `errors`.
  void writeBatch(std::deque<Line>& batch, std::vector<int>& errors);

  const int fd_;
  const std::size_t maxBytes_;
  // What tryWriteNow may write: nothing, a regular file or a device that is no terminal, or a
  // pipe that is asked not to wait.
  enum class Direct { kNone, kFile, kPipe };
  std::atomic<Direct> direct_{Direct::kNone};
  // Direct writes in flight, and whether the writer thread has lines: each side raises its own
  // and then checks the other's (sequentially consistent), so that they never write at once.
  std::atomic<int> directInFlight_{0};
  std::atomic<bool> queueActive_{false};
  mutable std::mutex mutex_;
  std::condition_variable work_;  // the writer waits for lines
  std::condition_variable done_;  // flush() waits for completions
  std::deque<Line> queue_;
  std::deque<Line> waiting_;  // did not fit; taken in, in order, as room is made
  std::size_t queuedBytes_ = 0;
  std::uint64_t submitted_ = 0;
  std::uint64_t completed_ = 0;
  bool idle_ = false;  // the writer sleeps on work_
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace util
