/*
 * Runs the TCP side of the HTTP server: it opens a listening socket, accepts connections in a
 * coroutine and hands each configured socket to startConnection with the shared connection
 * context. The parts work on one ServerState, held by shared_ptr, so a running accept loop keeps
 * it alive even after the Server object is gone. listen() fills in the acceptor and the address
 * text that serve() then relies on, while the setters replace what the loop reads on its next
 * pass. Failures come back as text naming the system call, and stop() ends the loop by making its
 * pending accept fail.
 */
#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <fstream>
#include <optional>

#include "http/connection.hpp"
#include "http/server_text.hpp"
#include "util/ascii.hpp"
#include "util/decimal.hpp"
#include "util/stdout.hpp"

namespace http {

void MessageLogger::write(std::string_view message) {
  std::string line;
  // Room for the prefix, the two characters of ": ", the message and a possible line feed, so the
  // appends below need no second allocation.
  line.reserve(prefix_.size() + 2 + message.size() + 1);
  line += prefix_;
  line += ": ";
  line += message;
  if (!message.ends_with('\n')) line += '\n';
  util::submitStdout(std::move(line));
}

namespace detail {
struct ServerState {
  asio::any_io_executor executor;
  // Handed to startConnection for each connection, so the handler, the logger and the hand-off set
  // here are shared by them all.
  std::shared_ptr<detail::ConnectionContext> context;
  MessageLogger* log = nullptr;
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::string boundText;  // "[::]:1337", for failure texts
  // Called through the state on each pass; the default built in the constructor refers back to
  // this state only weakly.
  Server::AcceptFunction accept;
  Server::SleepFunction sleep;
  std::vector<asio::any_io_executor> connectionExecutors;
  // Atomic because stop() may run on a thread other than the accept loop's.
  std::atomic<bool> stopped{false};
};
}  // namespace detail

namespace detail {
namespace {

using asio::ip::tcp;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The system's configured listen backlog maximum.
int listenBacklog() {
  // A missing or unreadable file, or a value of zero or less, gives 128; a larger value is cut to
  // 65535, so 100000 becomes 65535.
  std::ifstream in("/proc/sys/net/core/somaxconn");
  long n = 0;
  if (in >> n && n > 0) return static_cast<int>(std::min<long>(n, 65535));
  return 128;
}

// Decides between retrying and ending serve(). It also judges failures to make an event loop's
// descriptors or to set socket options, since acceptLoop sends those down the same path.
bool isTemporaryAcceptError(const std::error_code& ec) {
  // Asio reports system errors in a category of its own, which this build does not map to
  // the standard conditions; both categories carry the errno value.
  if (ec.category() != std::system_category() && ec.category() != asio::system_category())
    return false;
  switch (ec.value()) {
    case EINTR:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, as a duplicate case label would not compile.
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

// Whole seconds print as seconds, anything else as milliseconds: 1000 gives "1s", 640 gives
// "640ms" and 1500 gives "1500ms".
std::string waitText(std::chrono::milliseconds wait) {
  if (wait >= std::chrono::seconds(1) && wait.count() % 1000 == 0)
    return std::to_string(wait.count() / 1000) + "s";
  return std::to_string(wait.count()) + "ms";
}

// Turns on no-delay and keep-alive with the probe timings; the error of keep-alive only.
std::error_code setUpConnection(tcp::socket& s) {
  std::error_code ignored;
  s.set_option(tcp::no_delay(true), ignored);
  int fd = s.native_handle();
  // A silent peer is probed after 180 seconds of idleness, then every 15 seconds; after 9
  // unanswered probes, about 180 + 9 * 15 = 315 seconds in all, the kernel drops the connection.
  int on = 1, idle = 180, interval = 15, count = 9;
  // The chain stops at the first call that fails, so errno below still belongs to that call.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
    return std::error_code(errno, std::system_category());
  return {};
}

// The system call behind a failure to make an event loop's descriptors, as the failure texts
// name calls.
std::string eventLoopCall(const std::system_error& e) {
  std::string_view what = e.what();
  // Takes what stands before the first colon: "epoll: Too many open files" gives "epoll", which is
  // reported as "epoll_create1". Without a colon find() returns npos and the whole text is kept.
  std::string_view call = what.substr(0, what.find(':'));
  if (call == "epoll") return "epoll_create1";
  if (call.starts_with("eventfd")) return "eventfd";
  if (call.starts_with("timerfd")) return "timerfd_create";
  return call.empty() ? "epoll_create1" : std::string(call);
}

// Makes the event loop behind `executor` ready for sockets now: its own descriptors (epoll,
// eventfd, timerfd) are otherwise made with its first socket, when descriptors may have run
// out. Fills `call` and gives the failure, or nothing.
std::error_code prepareEventLoop(const asio::any_io_executor& executor, std::string& call) {
  try {
    tcp::socket unused(executor);
  } catch (const std::system_error& e) {
    call = eventLoopCall(e);
    return e.code();
  }
  return {};
}

tcp::endpoint unmapped(const tcp::endpoint& e) {
  if (e.address().is_v6() && e.address().to_v6().is_v4_mapped())
    return tcp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, e.address().to_v6()),
                         e.port());
  return e;
}

asio::awaitable<std::string> acceptLoop(std::shared_ptr<ServerState> state) {
  using std::chrono::milliseconds;
  milliseconds wait{0};
  std::size_t turn = 0;
  for (;;) {
    const std::vector<asio::any_io_executor>& spread = state->connectionExecutors;
    // The turn advances on failed passes too, so a retry moves to the next executor: with three of
    // them the order is 0, 1, 2, 0.
    const asio::any_io_executor& executor =
        spread.empty() ? state->executor : spread[turn++ % spread.size()];
    // Names the step for the failure text; the steps that can fail otherwise overwrite it.
    std::string call = "accept4";
    std::error_code ec;
    std::optional<tcp::socket> socket;
    try {
      socket.emplace(executor);
    } catch (const std::system_error& e) {
      // A loop handed over after listen() may still lack its descriptors: failing to make
      // them is a failed accept like any other.
      call = eventLoopCall(e);
      ec = e.code();
    }
    if (!ec) ec = co_await state->accept(*socket);
    // An accept function may report success without opening the socket; the options are then
    // skipped, as there is no descriptor to set them on.
    if (!ec && socket->is_open()) {
      ec = setUpConnection(*socket);
      if (ec) {
        call = "setsockopt";
        // Closing gets its own error variable so that ec keeps the setsockopt failure for the
        // report.
        std::error_code ignored;
        socket->close(ignored);
      }
    }
    if (ec) {
      // Checked before the failure is classified, so the error that stop() provokes is neither
      // logged nor retried. A stop during the sleep below is noticed once the next accept fails.
      if (state->stopped) co_return std::string();
      std::string text =
          "accept tcp " + state->boundText + ": " + call + ": " + errorDescription(ec);
      if (!isTemporaryAcceptError(ec)) co_return text;
      // The wait doubles from 5 ms up to a ceiling of one second: 5, 10, 20 and so on to 640, then
      // 1000 instead of 1280. One successful accept resets it.
      wait = wait.count() == 0 ? milliseconds(5) : std::min(wait * 2, milliseconds(1000));
      state->log->write("http: Accept error: " + text + "; retrying in " + waitText(wait));
      co_await state->sleep(wait);
      continue;
    }
    wait = milliseconds(0);
    // The peer may already have gone, in which case the endpoint is a default one and the
    // connection is started all the same.
    std::error_code peerError;
    tcp::endpoint peer = unmapped(socket->remote_endpoint(peerError));
    startConnection(std::move(*socket), peer, state->context);
  }
}

}  // namespace

std::string endpointText(const tcp::endpoint& endpoint) {
  std::string out;
  asio::ip::address a = endpoint.address();
  if (a.is_v6()) {
    out = "[" + a.to_string() + "]";
  } else {
    out = a.to_string();
  }
  out += ':';
  out += std::to_string(endpoint.port());
  return out;
}

std::string errorDescription(const std::error_code& ec) { return util::toLowerAscii(ec.message()); }

}  // namespace detail

Server::Server(asio::any_io_executor executor, Handler handler, MessageLogger& log)
    : state_(std::make_shared<detail::ServerState>()) {
  state_->executor = executor;
  state_->context = std::make_shared<detail::ConnectionContext>();
  state_->context->handler = std::move(handler);
  state_->context->log = &log;
  state_->log = &log;
  // The accept function is stored inside the state, so a shared_ptr captured here would form a
  // cycle and the state would never be freed.
  std::weak_ptr<detail::ServerState> weak = state_;
  state_->accept = [weak](asio::ip::tcp::socket& socket) -> asio::awaitable<std::error_code> {
    // The inner lambda captures nothing and takes its data as parameters, which the coroutine
    // frame copies. Captures would live in the closure object, which may be gone before the
    // coroutine finishes.
    return [](std::weak_ptr<detail::ServerState> w,
              asio::ip::tcp::socket& s) -> asio::awaitable<std::error_code> {
      std::shared_ptr<detail::ServerState> st = w.lock();
      // This error is in the generic category, so isTemporaryAcceptError calls it permanent and
      // serve() ends instead of retrying without a listener.
      if (!st || !st->acceptor) co_return make_error_code(std::errc::bad_file_descriptor);
      auto [ec] = co_await st->acceptor->async_accept(s, detail::kAsTuple);
      co_return ec;
    }(weak, socket);
  };
  state_->sleep = [executor](std::chrono::milliseconds wait) -> asio::awaitable<void> {
    return [](asio::any_io_executor ex, std::chrono::milliseconds w) -> asio::awaitable<void> {
      asio::steady_timer timer(ex, w);
      co_await timer.async_wait(detail::kAsTuple);
    }(executor, wait);
  };
}

Server::~Server() = default;

bool raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool Server::listen(std::string_view address, std::string& error) {
  using asio::ip::tcp;
  std::string prefix = "listen tcp " + std::string(address) + ": ";
  // Splits at the last colon because an IPv6 host contains colons itself: "[::1]:80" gives host
  // "[::1]" and port "80".
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    error = prefix + "address " + std::string(address) + ": missing port in address";
    return false;
  }
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  // At most five digits, leading zeros counted, and no sign.
  const std::optional<std::int64_t> port =
      portText.size() <= 5 ? util::parseDecimal(portText) : std::nullopt;
  if (!port || *port > 65535) {
    error = prefix + "address " + std::string(address) + ": invalid port";
    return false;
  }
  std::optional<tcp::endpoint> endpoint;
  if (!host.empty()) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    std::error_code ec;
    // Parses literal addresses only and looks up no names, so "localhost" fails here.
    asio::ip::address a = asio::ip::make_address(std::string(host), ec);
    if (ec) {
      error = prefix + "lookup " + std::string(host) + ": no such host";
      return false;
    }
    endpoint = tcp::endpoint(a, static_cast<unsigned short>(*port));
  }

  std::error_code ec;
  // Reads ec by reference at the time of the call, so each step must leave its error there before
  // calling this.
  auto fail = [&](std::string_view call) {
    error = prefix + std::string(call) + ": " + detail::errorDescription(ec);
    return false;
  };
  // Every event loop gets its descriptors before the listener exists, so that accepting
  // never needs more than the connection's socket.
  std::vector<asio::any_io_executor> loops = state_->connectionExecutors;
  loops.push_back(state_->executor);
  for (const asio::any_io_executor& loop : loops) {
    std::string call;
    ec = detail::prepareEventLoop(loop, call);
    if (ec) return fail(call);
  }
  tcp::acceptor acceptor(state_->executor);
  if (endpoint) {
    acceptor.open(endpoint->protocol(), ec);
    if (ec) return fail("socket");
  } else {
    // Dual stack where the system has IPv6, else IPv4 only.
    acceptor.open(tcp::v6(), ec);
    if (!ec) {
      // Has to precede bind, since the system does not let this option change on a bound socket.
      acceptor.set_option(asio::ip::v6_only(false), ec);
      if (ec) return fail("setsockopt");
      endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(*port));
    } else {
      ec.clear();
      acceptor.open(tcp::v4(), ec);
      if (ec) return fail("socket");
      endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(*port));
    }
  }
  // Set before bind so that a restart can take the port while old connections on it are still in
  // TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail("setsockopt");
  acceptor.bind(*endpoint, ec);
  if (ec) return fail("bind");
  acceptor.listen(detail::listenBacklog(), ec);
  if (ec) return fail("listen");
  // The acceptor stays local until every step has succeeded; an earlier return closes it and
  // leaves the state's acceptor untouched.
  state_->acceptor.emplace(std::move(acceptor));
  // Must follow the line above, because localAddressText() reads the stored acceptor. For port 0
  // it gives the port the system picked.
  state_->boundText = localAddressText();
  return true;
}

std::string Server::localAddressText() const {
  if (!state_->acceptor) return {};
  std::error_code ec;
  auto e = state_->acceptor->local_endpoint(ec);
  if (ec) return {};
  return detail::endpointText(e);
}

std::uint16_t Server::localPort() const {
  if (!state_->acceptor) return 0;
  std::error_code ec;
  auto e = state_->acceptor->local_endpoint(ec);
  return ec ? 0 : e.port();
}

// The state is passed as a parameter so that the coroutine frame owns a share of it and does not
// depend on this Server object.
asio::awaitable<std::string> Server::serve() {
  return [](std::shared_ptr<detail::ServerState> state) -> asio::awaitable<std::string> {
    // A fault in the loop ends serving like a failure to accept, and says what it was.
    std::string text;
    try {
      text = co_await detail::acceptLoop(state);
    } catch (const std::exception& e) {
      text = "accept tcp " + state->boundText + ": " + e.what();
    }
    co_return text;
  }(state_);
}

void Server::stop() {
  // Set before the shutdown, so that the accept it wakes finds the flag already true.
  state_->stopped = true;
  // Shutting the listening socket down wakes the pending accept with a failure, without
  // touching the acceptor from a thread that is not running the accept loop.
  if (state_->acceptor) ::shutdown(state_->acceptor->native_handle(), SHUT_RDWR);
}

// The loop reads this vector by reference without a lock, so it must not change while serve()
// runs.
void Server::setConnectionExecutors(std::vector<asio::any_io_executor> executors) {
  state_->connectionExecutors = std::move(executors);
}

void Server::setHandOff(HandOff handOff) { state_->context->handOff = std::move(handOff); }

void Server::setAcceptFunction(AcceptFunction accept) { state_->accept = std::move(accept); }
void Server::setSleepFunction(SleepFunction sleep) { state_->sleep = std::move(sleep); }

}  // namespace http
