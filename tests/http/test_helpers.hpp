#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/server.hpp"

namespace httptest {

// A server on an ephemeral loopback port, run by background threads, with a given handler.
class RunningServer {
 public:
  explicit RunningServer(http::Handler handler, std::string address = "127.0.0.1:0",
                         unsigned threads = 2);
  ~RunningServer();
  unsigned short port() const { return port_; }
  http::Server& server() { return *server_; }

 private:
  asio::io_context io_;
  http::MessageLogger log_{"test"};
  std::unique_ptr<http::Server> server_;
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
};

// One answer as it came off the wire.
struct Answer {
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  std::string raw;
  // The value of the first header of that name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// A blocking loopback client; every wait gives up after a few seconds so a hang fails.
class Client {
 public:
  explicit Client(unsigned short port);
  ~Client();
  void send(std::string_view bytes);
  // Reads one answer; `noBody` for answers to HEAD. nullopt when the connection ended first.
  std::optional<Answer> read(bool noBody = false);
  // Reads exactly n bytes (or fewer if the connection ends).
  std::string readBytes(std::size_t n);
  // Whether the server closed the connection (end of stream within the wait).
  bool closed(std::chrono::milliseconds wait = std::chrono::seconds(3));
  // Whether bytes are waiting to be read right now.
  bool readable(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Everything until the end of the stream.
  std::string readToEnd();
  // Drops the connection with a reset, leaving unread bytes behind.
  void reset();

 private:
  bool fill();
  int fd_ = -1;
  std::string pending_;
  bool eof_ = false;
};

// Captures what is written to standard output (fd 1) while it lives.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace httptest
