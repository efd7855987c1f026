#include "web/app.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <thread>

#include "http/server.hpp"
#include "util/stdout.hpp"
#include "web/banner.hpp"
#include "web/error_handler.hpp"
#include "web/worker_pool.hpp"

namespace web {

namespace {

// The kernel's struct sched_attr (glibc has no wrapper for the calls that take it).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the normal policy: the time slice asked for, in nanoseconds
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t utilMin;
  std::uint32_t utilMax;
};

// The shortest time slice the kernel grants.
constexpr std::uint64_t kLoopSliceNs = 100'000;

// Asks for short time slices on an event loop thread, which runs for microseconds between
// waits: a thread that wakes with a shorter slice than the running one's preempts it (Linux
// 6.12 and later), so a loop takes its core back at once from a worker pool job or another
// process instead of after that one's slice of a few milliseconds. Kernels without custom
// slices ignore the request; a refusal changes nothing.
void askForShortSlices() {
  SchedAttr a{};
  if (::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0 || a.policy != SCHED_OTHER) return;
  a.size = sizeof a;
  a.flags = 0;
  a.runtime = kLoopSliceNs;
  (void)::syscall(SYS_sched_setattr, 0, &a, 0);
}

std::string workingDirectory() {
  std::string dir(PATH_MAX, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return ".";
  dir.resize(std::char_traits<char>::length(dir.c_str()));
  return dir;
}

}  // namespace

// One run of the HTTP server: one io_context per thread, each running the connections handed to
// it, so that threads share no scheduler; the first also runs the accept loop. Beside them a
// worker pool with as many threads takes the long renders and the sending of long bodies. The
// message logger outlives the io_contexts, whose destruction ends the connections still open; the
// threads are joined before anything goes, the loops' first, then the pool's (whose jobs resume on
// the loops), and the pool goes before the io_contexts that its dropped jobs' coroutines belong to.
struct App::Serving {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  explicit Serving(unsigned threads) : pool(std::max(1u, threads)) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
      ios.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(ios.back()->get_executor());
    }
  }
  asio::io_context& io() { return *ios.front(); }
  std::vector<asio::any_io_executor> executors() {
    std::vector<asio::any_io_executor> all;
    for (auto& io : ios) all.push_back(io->get_executor());
    return all;
  }
  void stopAll() {
    for (auto& io : ios) io->stop();
  }
  // Runs io_context i on a new thread (i >= 1) with SIGPIPE blocked.
  void runInBackground(std::size_t i) {
    threads.emplace_back([&io = *ios[i]] {
      util::blockSigpipeInThisThread();
      askForShortSlices();
      io.run();
    });
  }

  http::MessageLogger log{std::string(kFrameworkPrefix)};
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<WorkGuard> guards;
  WorkerPool pool;
  std::unique_ptr<http::Server> server;
  std::vector<std::thread> threads;
  bool background = false;  // started by startInBackground, so stop() joins and ends it
};

App::App() : logger_(std::string(kFrameworkPrefix)), fileRoot_(workingDirectory()) {}

App::~App() { stop(); }

void App::use(Middleware m) { middleware_.push_back(std::move(m)); }

void App::add(std::string_view method, std::string_view path, Handler handler) {
  router_.add(method, path, std::move(handler));
}

void App::freeze() {
  if (middleware_.empty()) return;
  router_.wrapHandlers([this](Handler h) {
    for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
    return h;
  });
}

bool App::expectLongRender(std::string_view name) const {
  return serving_ && renderHistory_.expectLong(name);
}

asio::awaitable<void> App::offload(std::function<void()> job) {
  if (!serving_) {
    job();
    co_return;
  }
  co_await serving_->pool.run(std::move(job));
}

void App::discard(std::string text) {
  if (serving_) serving_->pool.discard(std::move(text));
}

std::string App::takeBuffer() { return serving_ ? serving_->pool.takeBuffer() : std::string(); }

asio::awaitable<void> App::serve(http::Request& request, http::ResponseWriter& writer) {
  std::call_once(frozen_, [this] { freeze(); });
  Context c(*this, request, writer);
  const Handler& handler = router_.route(c);
  Error err = co_await handler(c);
  // Only a failure of the middleware itself gets here; the answer is committed by then.
  if (err) co_await handleHttpError(err, c);
}

http::Handler App::httpHandler() {
  return [this](http::Request& request, http::ResponseWriter& writer) {
    return serve(request, writer);
  };
}

std::string App::start(std::string_view address) {
  std::call_once(frozen_, [this] { freeze(); });
  if (serving_) return "already serving";
  // Every connection holds a descriptor and nothing else limits them; a limit that cannot be
  // raised is served with as it is.
  http::raiseDescriptorLimit();
  serving_ = std::make_unique<Serving>(std::max(1u, std::thread::hardware_concurrency()));
  Serving& s = *serving_;
  s.server = std::make_unique<http::Server>(s.io().get_executor(), httpHandler(), s.log);
  s.server->setConnectionExecutors(s.executors());
  s.server->setHandOff(
      [&pool = s.pool](std::function<void()> job) { return pool.run(std::move(job)); });

  // Both lines are queued before the first connection is served, so they stand before every
  // request's line.
  bool colour = util::stdoutIsTerminal();
  util::submitStdout(bannerText(colour));
  std::string error;
  if (!s.server->listen(address, error)) return error;
  util::submitStdout(startedLine(s.server->localAddressText(), colour));

  std::string failure;
  asio::co_spawn(s.io(), s.server->serve(), [&](std::exception_ptr e, std::string text) {
    // The loop gives its own faults as text; anything else still ends serving with a line
    // of the same form.
    failure =
        e ? "accept tcp " + s.server->localAddressText() + ": unexpected failure" : std::move(text);
    s.stopAll();
  });
  for (std::size_t i = 1; i < s.ios.size(); ++i) s.runInBackground(i);
  util::blockSigpipeInThisThread();
  askForShortSlices();
  s.io().run();
  for (std::thread& t : s.threads) t.join();
  s.pool.stop();
  return failure;
}

unsigned short App::startInBackground(unsigned threads, std::string& error) {
  std::call_once(frozen_, [this] { freeze(); });
  if (serving_) {
    error = "already serving";
    return 0;
  }
  serving_ = std::make_unique<Serving>(threads);
  Serving& s = *serving_;
  s.background = true;
  s.server = std::make_unique<http::Server>(s.io().get_executor(), httpHandler(), s.log);
  s.server->setConnectionExecutors(s.executors());
  s.server->setHandOff(
      [&pool = s.pool](std::function<void()> job) { return pool.run(std::move(job)); });
  if (!s.server->listen("127.0.0.1:0", error)) {
    serving_.reset();
    return 0;
  }
  asio::co_spawn(s.io(), s.server->serve(), [](std::exception_ptr, std::string) {});
  for (std::size_t i = 0; i < s.ios.size(); ++i) s.runInBackground(i);
  return s.server->localPort();
}

void App::stop() {
  if (!serving_) return;
  serving_->stopAll();
  // A start() running on another thread returns by itself now and still uses its Serving.
  if (!serving_->background) return;
  for (std::thread& t : serving_->threads) t.join();
  serving_->pool.stop();
  // A log line's completion posts to its connection's loop: none may be left to run once the
  // loops are gone.
  util::flushStdout();
  serving_.reset();
}

}  // namespace web
