// The real binary, started as an operator would: its output, exit statuses and answers on
// port 1337. Every test here holds the port (CTest resource lock "port1337").

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* binary() { return GUESTBOOK_BINARY; }

// A deployment folder with small views of its own.
class Deployment {
 public:
  Deployment() {
    char tmpl[] = "/tmp/guestbook-process-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "views");
    fs::create_directories(dir_ / "css");
    fs::create_directories(dir_ / "images");
    write("views/page.html",
          "{{define \"index\"}}<ul>{{range .Data.Entries}}{{template \"oob-entry\" .}}{{end}}</ul>"
          "{{end}}\n"
          "{{define \"form\"}}<form>{{index .Values \"name\"}}</form>{{end}}\n"
          "{{define \"oob-entry\"}}<li id=\"e{{.Id}}\">{{.Name}}: {{.Message}}</li>{{end}}\n");
    write("css/site.css", "p{}\n");
  }
  ~Deployment() { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// A child process with its standard output and error on pipes.
class Process {
 public:
  // The child starts with SIGPIPE at its default action, or ignored when `ignoreSigpipe`, and
  // with the descriptor limits `files` when given.
  Process(const fs::path& cwd, std::vector<std::string> argv, bool ignoreSigpipe = false,
          std::optional<rlimit> files = std::nullopt) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
      if (files && setrlimit(RLIMIT_NOFILE, &*files) != 0) _exit(127);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    close(err_);
  }

  // Reads standard output until `needle` shows up or the time is over.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (stdout_.find(needle) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(out_, stdout_, static_cast<int>(left.count()))) break;
    }
    return stdout_.find(needle) != std::string::npos;
  }
  // Waits for the exit; gives the exit status, or 128 + signal.
  int wait() {
    while (readSome(out_, stdout_, 10000)) {
    }
    while (readSome(err_, stderr_, 10000)) {
    }
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  void stop() {
    kill(pid_, SIGTERM);
    wait();
  }
  // Closes our end of the child's standard output, as a reader that goes away would.
  void closeOutput() {
    close(out_);
    out_ = -1;
  }
  // Whether the child still runs; one that has ended is reaped and its status kept.
  bool running() {
    if (status_ >= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == 0) return true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  static bool readSome(int fd, std::string& into, int timeoutMs) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
  std::string stdout_, stderr_;
};

// Holds port 1337 on every interface, as another program would.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0, on = 1;
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // As servers do, so that connections of an earlier test still in TIME_WAIT do not stop it;
    // a second listener on the port is refused all the same.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(1337);
    a.sin6_addr = in6addr_any;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
  }
  ~PortHolder() { close(fd_); }

 private:
  int fd_;
};

// A connection to port 1337 on loopback, or -1.
int connectToServer() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1337);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one answer (head and Content-Length body), or everything until the server closes.
std::string readAnswer(int fd, bool untilClose = false) {
  std::string got;
  char buf[65536];
  for (;;) {
    if (!untilClose) {
      auto head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        auto cl = got.find("Content-Length: ");
        size_t len = cl < head ? std::strtoul(got.c_str() + cl + 16, nullptr, 10) : 0;
        if (got.size() >= head + 4 + len) break;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Sends raw bytes to port 1337 and reads until the server closes or `complete` says enough.
std::string exchange(const std::string& request, bool untilClose = false) {
  int fd = connectToServer();
  if (fd < 0) return {};
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = readAnswer(fd, untilClose);
  close(fd);
  return got;
}

// Closes with a reset, unread bytes left behind.
void resetClose(int fd) {
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

// The soft and hard limits on open files of a running process, as the kernel shows them.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Each I/O thread's event loop holds three descriptors (epoll, eventfd, timerfd).
unsigned ioThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<nlohmann::json> jsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) break;
    std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line[0] == '{') lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

TEST(Process, PortTakenPrintsBannerThenOneFatalLineAndExits1) {
  Deployment d;
  PortHolder holder;
  Process p(d.dir(), {binary()});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.out().find('\x1b'), std::string::npos) << "no colour when stdout is a pipe";
  EXPECT_EQ(p.out().find("http server started"), std::string::npos);
  auto lines = jsonLines(p.out());
  ASSERT_EQ(lines.size(), 1u) << p.out();
  EXPECT_EQ(lines[0]["level"], "FATAL");
  EXPECT_EQ(lines[0]["message"], "listen tcp :1337: bind: address already in use");
  EXPECT_TRUE(lines[0]["line"].is_string());
  EXPECT_EQ(lines[0]["file"].get<std::string>().find('/'), std::string::npos);
  EXPECT_GT(p.out().find("\n{\"time\""), 0u) << "the banner comes first";
  EXPECT_EQ(p.out()[0], '\n') << "the banner begins with an empty line";
}

TEST(Process, BrokenTemplatesExit2WithPanicOnStderrAndNothingOnStdout) {
  struct Case {
    const char* what;
    std::function<void(Deployment&)> spoil;
    const char* inStderr;
  };
  const Case cases[] = {
      {"no views folder", [](Deployment& d) { fs::remove_all(d.dir() / "views"); }, "views/*.html"},
      {"no match (upper-case extension does not count)",
       [](Deployment& d) {
         fs::remove(d.dir() / "views/page.html");
         d.write("views/page.HTML", "x");
       },
       "views/*.html"},
      {"a folder named like a template",
       [](Deployment& d) { fs::create_directories(d.dir() / "views/dir.html"); }, "dir.html"},
      {"syntax error in a template never rendered",
       [](Deployment& d) { d.write("views/zz.html", "{{define \"x\"}}{{if}}{{end}}"); }, "zz.html"},
      {"two definitions with content in one file",
       [](Deployment& d) {
         d.write("views/zz.html", "{{define \"form\"}}a{{end}}\n{{define \"form\"}}b{{end}}");
       },
       "panic: template: zz.html:2: multiple definition of template \"form\"\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Deployment d;
    c.spoil(d);
    Process p(d.dir(), {binary()});
    EXPECT_EQ(p.wait(), 2);
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err().rfind("panic: ", 0), 0u) << p.err();
    EXPECT_NE(p.err().find(c.inStderr), std::string::npos) << p.err();
  }
}

TEST(Process, ColoursOnlyOnATerminal) {
  Deployment d;
  {
    PortHolder holder;
    Process p(d.dir(), {"script", "-qec", binary(), "/dev/null"});
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(p.out().find("\"level\":\"\x1b[31;4mFATAL\x1b[0m\""), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("\x1b[34mhttps://"), std::string::npos) << "blue web address";
    EXPECT_NE(p.out().find("\x1b[31mv"), std::string::npos) << "red version text";
  }
  Process p(d.dir(), {"script", "-qec", binary(), "/dev/null"});
  EXPECT_TRUE(p.waitForOutput("\x1b[32m[::]:1337\x1b[0m")) << p.out();
  p.stop();
}

TEST(Process, ServesAndLogsOneJsonLinePerRequest) {
  Deployment d;
  Process p(d.dir(), {binary()});
  ASSERT_TRUE(p.waitForOutput("⇨ http server started on [::]:1337\n")) << p.out();

  std::string page = exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(page.find("<li id=\"e1\">"), std::string::npos);
  EXPECT_LT(page.find("id=\"e1\""), page.find("id=\"e2\""));

  std::string body = "name=%3Cb%3EAl&message=hi+there";
  std::string post = exchange(
      "POST /guestbook HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_NE(post.find("\r\n\r\n<form></form><li id=\"e3\">&lt;b&gt;Al: hi there</li>"),
            std::string::npos)
      << post;

  auto start = std::chrono::steady_clock::now();
  std::string del = exchange("DELETE /guestbook/3 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(del.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << del;
  EXPECT_NE(del.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(del.find("Content-Type"), std::string::npos);

  EXPECT_NE(exchange("GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\np{}\n"),
            std::string::npos);
  std::string missing = exchange("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(missing.find("\r\n\r\n{\"message\":\"Not Found\"}\n"), std::string::npos);

  ASSERT_TRUE(p.waitForOutput("\"uri\":\"/nothing\""));
  p.stop();
  auto lines = jsonLines(p.out());
  ASSERT_EQ(lines.size(), 5u) << p.out();
  const std::pair<const char*, int> expected[] = {{"/", 200},
                                                  {"/guestbook", 200},
                                                  {"/guestbook/3", 200},
                                                  {"/css/site.css", 200},
                                                  {"/nothing", 404}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["uri"], expected[i].first);
    EXPECT_EQ(lines[i]["status"], expected[i].second);
    EXPECT_EQ(lines[i]["remote_ip"], "127.0.0.1");
  }
  EXPECT_GE(lines[2]["latency"].get<int64_t>(), 1000000000);
  EXPECT_EQ(lines[4]["error"], "code=404, message=Not Found");
  EXPECT_EQ(lines[4]["bytes_out"], 24);
}

// A template whose nesting would use up a thread's stack fails its render with the depth
// error; the process, the other connections and the other templates go on.
TEST(Process, DeepTemplateNestingFailsTheRenderNotTheServer) {
  Deployment d;
  std::string ifs, ends;
  for (int i = 0; i < 15; ++i) ifs += "{{if .}}", ends += "{{end}}";
  d.write("views/page.html",
          "{{define \"index\"}}{{template \"deep\" 1}}{{end}}\n"
          "{{define \"deep\"}}" +
              ifs + "{{template \"deep\" .}}" + ends +
              "{{end}}\n"
              "{{define \"form\"}}<form></form>{{end}}\n"
              "{{define \"oob-entry\"}}<li>{{.Name}}</li>{{end}}\n");
  Process p(d.dir(), {binary()});
  ASSERT_TRUE(p.waitForOutput("⇨ http server started on [::]:1337\n")) << p.out();

  // A keep-alive connection opened before the failing render must still be served after it.
  int idle = connectToServer();
  ASSERT_GE(idle, 0);
  const std::string css = "GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n";
  send(idle, css.data(), css.size(), MSG_NOSIGNAL);
  EXPECT_EQ(readAnswer(idle).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  for (int round = 0; round < 2; ++round) {
    std::string page = exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("\r\n\r\n{\"message\":\"Internal Server Error\"}\n"), std::string::npos);
  }
  send(idle, css.data(), css.size(), MSG_NOSIGNAL);
  EXPECT_NE(readAnswer(idle).find("\r\n\r\np{}\n"), std::string::npos);
  close(idle);
  std::string post = exchange(
      "POST /guestbook HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 6\r\n\r\nname=A");
  EXPECT_NE(post.find("\r\n\r\n<form></form><li>A</li>"), std::string::npos) << post;

  ASSERT_TRUE(p.waitForOutput("\"uri\":\"/guestbook\""));
  EXPECT_TRUE(p.running());
  p.stop();
  auto lines = jsonLines(p.out());
  ASSERT_EQ(lines.size(), 5u) << p.out();
  for (int i : {1, 2}) {
    EXPECT_EQ(lines[i]["uri"], "/");
    EXPECT_EQ(lines[i]["status"], 500);
    const std::string error = lines[i]["error"];
    EXPECT_EQ(error.rfind("template: page.html:2:", 0), 0u) << error;
    EXPECT_NE(error.find("exceeded maximum template depth"), std::string::npos) << error;
  }
}

// The process has no signal handlers of its own: each of these signals ends it at once by its
// default action, with nothing more written anywhere.
TEST(Process, InterruptTerminationAndHangUpEndItSilently) {
  Deployment d;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Process p(d.dir(), {binary()});
    ASSERT_TRUE(p.waitForOutput("http server started on [::]:1337\n")) << p.out();
    std::size_t before = p.out().size();
    kill(p.pid(), sig);
    EXPECT_EQ(p.wait(), 128 + sig);
    EXPECT_EQ(p.out().size(), before) << p.out();
    EXPECT_EQ(p.err(), "");
  }
}

// A reader of standard output that has gone ends the process at the next line, by SIGPIPE;
// started with SIGPIPE ignored, the line is only lost and serving goes on.
TEST(Process, ABrokenStandardOutputPipe) {
  Deployment d;
  {
    Process p(d.dir(), {binary()});
    ASSERT_TRUE(p.waitForOutput("http server started on [::]:1337\n")) << p.out();
    p.closeOutput();
    exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");  // its log line meets the broken pipe
    EXPECT_EQ(p.wait(), 128 + SIGPIPE);
  }
  Process p(d.dir(), {binary()}, /*ignoreSigpipe=*/true);
  ASSERT_TRUE(p.waitForOutput("http server started on [::]:1337\n")) << p.out();
  p.closeOutput();
  for (int i = 0; i < 2; ++i) {
    std::string page = exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  }
  EXPECT_TRUE(p.running());
  p.stop();
}

// Nobody reads standard output: the logged requests wait for their lines, but no event loop
// waits with them, so a fresh connection is accepted and its OPTIONS * (which logs nothing)
// answered. Once standard output is read again, every request is answered and logged once.
TEST(Process, AStalledStandardOutputHoldsOnlyTheRequestsWhoseLinesWait) {
  Deployment d;
  Process p(d.dir(), {binary()});
  ASSERT_TRUE(p.waitForOutput("http server started on [::]:1337\n")) << p.out();
  constexpr int kRequests = 600;  // lines for several times what the pipe holds
  std::vector<int> conns;
  for (int i = 0; i < kRequests; ++i) {
    const int fd = connectToServer();
    ASSERT_GE(fd, 0) << i;
    conns.push_back(fd);
    const std::string req = "GET /nothing?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  }

  const std::string options = exchange("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(options.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << options;
  std::size_t answered = 0;
  for (int fd : conns) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 0) > 0) ++answered;
  }
  EXPECT_LT(answered, std::size_t{kRequests}) << "the lines should still wait for the reader";

  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(p.waitForOutput("\"uri\":\"/nothing?n=" + std::to_string(i) + "\""))
        << "line " << i;
  }
  for (int fd : conns) {
    const std::string answer = readAnswer(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    close(fd);
  }
  p.stop();
  std::vector<int> seen(kRequests, 0);
  const auto lines = jsonLines(p.out());
  for (const auto& line : lines) {
    const std::string uri = line["uri"];
    ASSERT_EQ(uri.rfind("/nothing?n=", 0), 0u) << uri;
    ++seen[std::stoi(uri.substr(11))];
  }
  EXPECT_EQ(lines.size(), std::size_t{kRequests});
  EXPECT_EQ(seen, std::vector<int>(kRequests, 1));
}

// A shell's soft limit on descriptors is often far below what many idle clients need: the
// server raises it to the hard limit before it listens.
TEST(Process, RaisesTheDescriptorSoftLimitToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  Deployment d;
  Process p(d.dir(), {binary()}, false, rlimit{256, own.rlim_max});
  ASSERT_TRUE(p.waitForOutput("http server started on [::]:1337\n")) << p.out();
  auto [soft, hard] = openFileLimits(p.pid());
  EXPECT_EQ(hard, own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max));
  EXPECT_EQ(soft, hard);
  p.stop();
}

// With barely more descriptors than the I/O threads' event loops need, a burst of clients
// right after the start runs the descriptors out before most threads served anything: the
// accept loop backs off and serving goes on.
TEST(Process, ColdStartUnderFewDescriptorsRetriesAccepts) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized binary probes memory through a pipe of its own, which fails with no
  // descriptor free.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  Deployment d;
  rlim_t few = 3 * ioThreads() + 16;  // a few to spare after start-up
  Process p(d.dir(), {binary()}, false, rlimit{few, few});
  ASSERT_TRUE(p.waitForOutput("http server started on [::]:1337\n")) << p.out();
  std::vector<int> clients;
  for (int i = 0; i < 80; ++i) {
    int fd = connectToServer();
    ASSERT_GE(fd, 0);
    std::string request = "GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    clients.push_back(fd);
  }
  // Held until the loop has failed several times in a row: each retry may turn to another
  // thread's loop, one that has not served anything yet.
  EXPECT_TRUE(p.waitForOutput(": too many open files; retrying in 40ms\n")) << p.out();
  for (int fd : clients) close(fd);
  std::string page;
  for (int i = 0; i < 50 && page.empty(); ++i) {  // the backlog drains first
    page = exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    if (page.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_TRUE(p.running()) << p.out();
  EXPECT_EQ(p.out().find("FATAL"), std::string::npos) << p.out();
  if (p.running()) p.stop();
}

// Too few descriptors for the event loops themselves: start-up ends before the listener,
// with one FATAL line in the form of a failure to listen.
TEST(Process, TooFewDescriptorsForTheEventLoopsEndStartUp) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized binary probes memory through a pipe of its own, which fails with no
  // descriptor free.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  Deployment d;
  rlim_t few = ioThreads() + 5;
  Process p(d.dir(), {binary()}, false, rlimit{few, few});
  bool fatal = p.waitForOutput("\"level\":\"FATAL\"");
  if (!fatal) p.stop();
  ASSERT_TRUE(fatal) << p.out();
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.out().find("http server started"), std::string::npos) << p.out();
  auto lines = jsonLines(p.out());
  ASSERT_EQ(lines.size(), 1u) << p.out();
  std::string message = lines[0]["message"];
  EXPECT_TRUE(message.starts_with("listen tcp :1337: ")) << message;
  EXPECT_TRUE(message.ends_with(": too many open files")) << message;
}

// A client that reads 4 MiB of a 64 MiB file and resets: the log line counts what was sent.
TEST(Process, ACutOffFileCopyLogsTheBytesSent) {
  Deployment d;
  std::ofstream(d.dir() / "images/big.bin").close();
  fs::resize_file(d.dir() / "images/big.bin", 64 << 20);
  Process p(d.dir(), {binary()});
  ASSERT_TRUE(p.waitForOutput("http server started on [::]:1337\n")) << p.out();
  int fd = connectToServer();
  ASSERT_GE(fd, 0);
  std::string request = "GET /images/big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  constexpr std::size_t kRead = 4 << 20;
  std::size_t got = 0;
  char buf[65536];
  while (got < kRead) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 10000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_GE(got, kRead);
  resetClose(fd);
  ASSERT_TRUE(p.waitForOutput("\"uri\":\"/images/big.bin\"")) << p.out();
  p.stop();
  auto lines = jsonLines(p.out());
  ASSERT_EQ(lines.size(), 1u) << p.out();
  EXPECT_EQ(lines[0]["status"], 200);
  EXPECT_GE(lines[0]["bytes_out"].get<std::int64_t>(), static_cast<std::int64_t>(got) - 2048);
  EXPECT_LT(lines[0]["bytes_out"].get<std::int64_t>(), std::int64_t{64} << 20);
}

}  // namespace
