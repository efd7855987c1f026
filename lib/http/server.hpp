#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/response_writer.hpp"

namespace http {
namespace detail {
struct ServerState;
}

// The server's own messages on standard output: "PREFIX: message\n" as one line queued for
// standard output's writer, so that no event loop waits for its reader (no line feed is added
// when the message already ends with one).
class MessageLogger {
 public:
  explicit MessageLogger(std::string prefix) : prefix_(std::move(prefix)) {}
  MessageLogger(const MessageLogger&) = delete;
  MessageLogger& operator=(const MessageLogger&) = delete;

  void write(std::string_view message);
  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

// Raises the process's soft limit on open descriptors to its hard limit, as a server that
// holds many connections at once needs; false when it cannot (the limit then stays).
bool raiseDescriptorLimit();

// An HTTP/1.0 and HTTP/1.1 server on one TCP listener. Every accepted connection runs as a
// coroutine of its own on the server's executor (run it from as many threads as wanted): the
// requests of a connection are served one after another, connections concurrently. There are
// no time-outs and no connection limit.
//
//   asio::io_context io;
//   http::MessageLogger log{"PREFIX"};
//   http::Server server(io.get_executor(), handler, log);
//   std::string err;
//   if (!server.listen(":1337", err)) { /* err: "listen tcp :1337: bind: address already in use" */
//   } server.localAddressText();          // "[::]:1337", or "0.0.0.0:1337" without IPv6
//   asio::co_spawn(io, server.serve(), [](std::exception_ptr, std::string failure) { ... });
//
// The handler and the logger must outlive the server and every connection it started.
class Server {
 public:
  // The seams of the accept loop, so that tests can inject failures and skip the real waits.
  // accept fills `socket` (made on the server's executor) or returns the failure.
  using AcceptFunction =
      std::function<asio::awaitable<std::error_code>(asio::ip::tcp::socket& socket)>;
  using SleepFunction = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

  Server(asio::any_io_executor executor, Handler handler, MessageLogger& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on "host:port" (":1337" for every interface, "127.0.0.1:0" for an
  // ephemeral loopback port). An empty host means the IPv6 wildcard accepting IPv4 as well,
  // or the IPv4 wildcard on a system without IPv6. First the event loops of the server's
  // executor and of the connection executors set so far get their descriptors. On failure
  // `error` reads like "listen tcp :1337: bind: address already in use" (or "listen tcp
  // :1337: eventfd: too many open files") and false is returned.
  bool listen(std::string_view address, std::string& error);

  // The bound address as host:port, an IPv6 host in brackets: "[::]:1337", "0.0.0.0:1337".
  std::string localAddressText() const;
  std::uint16_t localPort() const;

  // Runs the accept loop until accepting fails in a way that is not temporary; gives that
  // failure's text ("accept tcp [::]:1337: accept4: too many open files"), or empty text
  // after stop(). Temporary failures are logged and retried after a growing wait.
  asio::awaitable<std::string> serve();

  // Closes the listener, so that serve() ends; open connections are left alone.
  void stop();

  // Spreads the accepted connections over these executors in turn (for instance one
  // single-threaded io_context per core, which avoids sharing one event queue between
  // threads); by default every connection runs on the server's executor. Call before serve().
  void setConnectionExecutors(std::vector<asio::any_io_executor> executors);

  // Where connections send long bodies and files (1 MiB or more at once): copying megabytes
  // into a fast socket holds an event loop for a millisecond and more, so a job on `handOff`
  // sends what the socket takes. Without one the loop sends them itself, in pieces with turns
  // between. Call before serve().
  void setHandOff(HandOff handOff);

  // Replaces the real accept and sleep (tests only; call before serve()).
  void setAcceptFunction(AcceptFunction accept);
  void setSleepFunction(SleepFunction sleep);

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace http
