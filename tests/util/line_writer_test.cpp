#include "util/line_writer.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Reads `fd` to its end on a thread of its own, slowly when asked, so that the pipe fills.
class PipeReader {
 public:
  PipeReader(int fd, std::chrono::microseconds pause) {
    thread_ = std::thread([this, fd, pause] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        got_.append(buf, static_cast<std::size_t>(n));
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    });
  }
  std::string join() {
    thread_.join();
    return got_;
  }

 private:
  std::thread thread_;
  std::string got_;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Several threads submit short lines and lines far longer than PIPE_BUF into a pipe whose
// reader is slow and a bound small enough that lines wait for room: every line comes out
// whole, and each thread's lines in the order it submitted them.
TEST(LineWriter, KeepsOrderAndLongLinesWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  PipeReader reader(fds[0], 20us);
  constexpr int kThreads = 4, kEach = 2000;
  const std::size_t longSize = 16 * PIPE_BUF;
  {
    util::LineWriter writer(fds[1], 64 * 1024);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t, longSize] {
        for (int i = 0; i < kEach; ++i) {
          std::string line = std::to_string(t) + " " + std::to_string(i) + " ";
          if (i % 500 == 0) line.append(longSize, static_cast<char>('a' + t));
          writer.submit(line + "\n");
        }
      });
    }
    for (std::thread& t : threads) t.join();
    writer.flush();
    EXPECT_EQ(writer.queuedBytes(), 0u);
  }
  ::close(fds[1]);
  const std::vector<std::string> lines = splitLines(reader.join());
  ::close(fds[0]);

  ASSERT_EQ(lines.size(), std::size_t{kThreads} * kEach);
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %n", &t, &i, &used), 2) << line.substr(0, 40);
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
    const std::string rest = line.substr(static_cast<std::size_t>(used));
    const std::string want = i % 500 == 0 ? std::string(longSize, static_cast<char>('a' + t)) : "";
    EXPECT_EQ(rest, want) << "line of thread " << t << " #" << i << " cut or mixed";
  }
}

// Each line's completion gives the outcome of its own write, and a failed line does not keep
// the writer from the next ones.
TEST(LineWriter, ReportsTheOutcomeOfEachLine) {
  struct Case {
    const char* name;
    int flags;
    int want;
  };
  for (const Case& c : {Case{"writable", O_WRONLY, 0}, Case{"read only", O_RDONLY, EBADF}}) {
    SCOPED_TRACE(c.name);
    const int fd = ::open("/dev/null", c.flags);
    ASSERT_GE(fd, 0);
    {
      util::LineWriter writer(fd, 1024);
      std::vector<int> outcomes(3, -1);
      for (int i = 0; i < 3; ++i) {
        writer.submit("line\n", [&outcomes, i](int error) { outcomes[i] = error; });
      }
      EXPECT_EQ(writer.write("last\n"), c.want);
      EXPECT_EQ(outcomes, std::vector<int>(3, c.want));
    }
    ::close(fd);
  }
}

// Nobody reads the pipe: submitting far more than the pipe and the bound hold returns all the
// same, the lines wait (none is reported before the reader comes), the queue keeps to its
// bound, and once the pipe is read every line is written, whole and in order.
TEST(LineWriter, AStalledReaderDoesNotHoldUpTheSubmitter) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr std::size_t kBound = 128 * 1024, kLine = 1000, kLines = 1000;  // ~1 MB
  std::atomic<std::size_t> done{0};
  std::atomic<bool> inOrder{true};
  std::string sent;
  util::LineWriter writer(fds[1], kBound);
  for (std::size_t i = 0; i < kLines; ++i) {
    std::string line = std::to_string(i);
    line.resize(kLine - 1, '.');
    line += '\n';
    sent += line;
    writer.submit(line, [&done, &inOrder, i](int error) {
      if (error != 0 || done.fetch_add(1) != i) inOrder = false;
    });
  }
  // Here the submitter has come back with nearly all of it still unwritten.
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(done.load(), kLines / 4);
  EXPECT_LE(writer.queuedBytes(), kBound);
  EXPECT_GT(writer.waitingLines(), 0u);

  PipeReader reader(fds[0], 0us);
  writer.flush();
  EXPECT_EQ(done.load(), kLines);
  EXPECT_TRUE(inOrder.load());
  EXPECT_EQ(writer.waitingLines(), 0u);
  ::close(fds[1]);
  EXPECT_EQ(reader.join(), sent);
  ::close(fds[0]);
}

// A line written at once by its submitter never waits for the reader and never jumps the
// queue: with room in the pipe it is written there and then; with the pipe full it is refused,
// to be submitted; and while lines queue, every line is refused, so order is kept.
TEST(LineWriter, WritesAtOnceOnlyWhatNeedNotWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  util::LineWriter writer(fds[1], 1 << 20);
  int error = -1;
  EXPECT_TRUE(writer.tryWriteNow("first\n", error));
  EXPECT_EQ(error, 0);

  // Fill the pipe to the last byte, so that the queued line below cannot go out before the
  // reader comes, whatever the writer thread's timing.
  std::string sent = "first\n";
  int written = 0;
  for (std::size_t size : {1000u, 100u, 10u, 1u}) {
    const std::string line = std::string(size - 1, 'x') + "\n";
    for (; writer.tryWriteNow(line, error); ++written) sent += line;  // false once it is full
  }
  EXPECT_GT(written, 10);
  writer.submit("queued\n");
  EXPECT_FALSE(writer.tryWriteNow("must wait its turn\n", error));
  PipeReader reader(fds[0], 0us);
  writer.flush();
  EXPECT_FALSE(writer.tryWriteNow(std::string(2 * PIPE_BUF, 'y') + "\n", error));
  EXPECT_TRUE(writer.tryWriteNow("last\n", error));
  ::close(fds[1]);
  EXPECT_EQ(reader.join(), sent + "queued\nlast\n");
  ::close(fds[0]);
}

// A device that is no terminal never makes a writer wait, so its lines go out at once; the
// server's standard output is often /dev/null.
TEST(LineWriter, WritesAtOnceToADeviceThatIsNoTerminal) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    util::LineWriter writer(fd, 1 << 20);
    int error = -1;
    EXPECT_TRUE(writer.tryWriteNow("line\n", error));
    EXPECT_EQ(error, 0);
  }
  ::close(fd);
}

}  // namespace
