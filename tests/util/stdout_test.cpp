#include "util/stdout.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Standard output goes into a pipe whose reader is slow, so that a long line fills the pipe
// and its write(2) is taken in pieces while other threads write short lines.
TEST(WriteStdout, ALongLineIsNeverCutByShortOnes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(::dup2(fds[1], STDOUT_FILENO), 0);
  ::close(fds[1]);

  std::string got;
  std::thread reader([&] {
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });

  constexpr int kWriters = 4, kShortEach = 3000, kLong = 3;
  const std::string longLine = std::string(256 * 1024, 'L') + "\n";
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([] {
      for (int i = 0; i < kShortEach; ++i) util::writeStdout("short line\n");
    });
  for (int i = 0; i < kLong; ++i) util::writeStdout(longLine);
  for (std::thread& t : writers) t.join();

  ::dup2(saved, STDOUT_FILENO);  // the reader sees the end once the last write end is gone
  ::close(saved);
  reader.join();
  ::close(fds[0]);

  std::size_t shortLines = 0, longLines = 0, mixed = 0;
  for (std::size_t pos = 0; pos < got.size();) {
    std::size_t nl = got.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string_view line(got.data() + pos, nl - pos);
    if (line == "short line")
      ++shortLines;
    else if (line.size() == longLine.size() - 1 &&
             std::all_of(line.begin(), line.end(), [](char c) { return c == 'L'; }))
      ++longLines;
    else
      ++mixed;
    pos = nl + 1;
  }
  EXPECT_EQ(mixed, 0u);
  EXPECT_EQ(shortLines, std::size_t{kWriters} * kShortEach);
  EXPECT_EQ(longLines, std::size_t{kLong});
}

}  // namespace
