// Load helpers that wrk does not cover: holding many idle keep-alive connections, filling the
// guestbook with entries before a page benchmark, and posts at a steady pace.
//   bench_client hold PORT N          open N connections, one GET each, then hold them idle
//                                     until stdin closes
//   bench_client post PORT N          N sequential url-encoded posts on one keep-alive connection
//   bench_client fill PORT N          N url-encoded posts, pipelined on 16 connections at once
//   bench_client delete PORT FIRST N  N deletes at once, of the ids FIRST to FIRST+N-1, each on a
//                                     connection of its own; prints the slowest and fastest
//                                     answer in seconds and how many answered 200
//   bench_client pace PORT N SECONDS MS
//                                     N connections, each posting once every MS milliseconds for
//                                     SECONDS; prints the p99 and the slowest answer in
//                                     milliseconds and how many answered 200
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one answer whose body has a Content-Length (all answers used here do). What follows it
// stays in `buf` for the next call, so pipelined answers can be read one by one.
bool readAnswer(int fd, std::string& buf, int* status = nullptr) {
  char tmp[65536];
  size_t headEnd = std::string::npos;
  size_t need = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = buf.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        size_t cl = buf.find("Content-Length: ");
        need = headEnd + 4 + (cl < headEnd ? std::strtoul(buf.c_str() + cl + 16, nullptr, 10) : 0);
      }
    }
    if (headEnd != std::string::npos && buf.size() >= need) {
      if (status) *status = buf.size() > 12 ? std::atoi(buf.c_str() + 9) : 0;
      buf.erase(0, need);
      return true;
    }
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

bool readAnswer(int fd) {
  std::string buf;
  return readAnswer(fd, buf);
}

std::string postRequest(int i) {
  std::string body = "name=Visitor+" + std::to_string(i) +
                     "&message=A+message+of+a+typical+length+for+a+guestbook+entry";
  return "POST /guestbook HTTP/1.1\r\nHost: bench\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_client hold|post|fill PORT N, bench_client delete PORT FIRST N, "
                 "bench_client pace PORT N SECONDS MS\n");
    return 2;
  }
  std::string mode = argv[1];
  int port = std::atoi(argv[2]);
  int n = std::atoi(argv[3]);
  if (mode == "hold") {
    std::vector<int> fds;
    const std::string req = "GET /nothing HTTP/1.1\r\nHost: bench\r\n\r\n";
    for (int i = 0; i < n; ++i) {
      int fd = connectTo(port);
      if (fd < 0 || !sendAll(fd, req) || !readAnswer(fd)) {
        std::fprintf(stderr, "hold: connection %d failed\n", i);
        return 1;
      }
      fds.push_back(fd);
    }
    std::printf("holding %d\n", n);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    for (int fd : fds) ::close(fd);
    return 0;
  }
  if (mode == "post") {
    int fd = connectTo(port);
    if (fd < 0) return 1;
    for (int i = 0; i < n; ++i) {
      if (!sendAll(fd, postRequest(i)) || !readAnswer(fd)) return 1;
    }
    ::close(fd);
    return 0;
  }
  if (mode == "fill") {
    constexpr int kConns = 16, kWindow = 64;
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kConns; ++t)
      threads.emplace_back([&] {
        int fd = connectTo(port);
        if (fd < 0) {
          ++failed;
          return;
        }
        std::string buf;
        for (;;) {
          int first = next.fetch_add(kWindow);
          if (first >= n) break;
          int last = std::min(n, first + kWindow);
          std::string reqs;
          for (int i = first; i < last; ++i) reqs += postRequest(i);
          if (!sendAll(fd, reqs)) {
            ++failed;
            break;
          }
          for (int i = first; i < last; ++i)
            if (!readAnswer(fd, buf)) {
              ++failed;
              break;
            }
        }
        ::close(fd);
      });
    for (auto& th : threads) th.join();
    return failed ? 1 : 0;
  }
  if (mode == "pace" && argc == 6) {
    const auto seconds = std::chrono::duration<double>(std::atof(argv[4]));
    const auto every = std::chrono::milliseconds(std::atoi(argv[5]));
    const auto end = std::chrono::steady_clock::now() + seconds;
    std::vector<std::vector<double>> millis(static_cast<size_t>(n));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < n; ++c)
      threads.emplace_back([&, c] {
        int fd = connectTo(port);
        if (fd < 0) return;
        std::string buf;
        // Spread the connections over the period, so that their posts do not come in bursts.
        auto next = std::chrono::steady_clock::now() + every * c / n;
        for (int i = 0; next < end; ++i, next += every) {
          std::this_thread::sleep_until(next);
          auto start = std::chrono::steady_clock::now();
          int status = 0;
          if (!sendAll(fd, postRequest(c * 1000000 + i)) || !readAnswer(fd, buf, &status)) break;
          if (status == 200) ++ok;
          millis[static_cast<size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
        }
        ::close(fd);
      });
    for (auto& th : threads) th.join();
    std::vector<double> all;
    for (auto& m : millis) all.insert(all.end(), m.begin(), m.end());
    if (all.empty()) return 1;
    std::sort(all.begin(), all.end());
    std::printf("%.2f %.2f %d\n", all[all.size() * 99 / 100], all.back(), ok.load());
    return 0;
  }
  if (mode == "delete" && argc == 5) {
    long first = std::atol(argv[3]);
    n = std::atoi(argv[4]);
    std::vector<double> seconds(static_cast<size_t>(n), 0);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        auto start = std::chrono::steady_clock::now();
        int fd = connectTo(port);
        std::string buf;
        int status = 0;
        if (fd >= 0 &&
            sendAll(fd, "DELETE /guestbook/" + std::to_string(first + i) +
                            " HTTP/1.1\r\nHost: bench\r\n\r\n") &&
            readAnswer(fd, buf, &status) && status == 200)
          ++ok;
        seconds[static_cast<size_t>(i)] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (fd >= 0) ::close(fd);
      });
    for (auto& th : threads) th.join();
    auto [lo, hi] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("%.3f %.3f %d\n", *hi, *lo, ok.load());
    return 0;
  }
  return 2;
}
