#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"

namespace support {

// The HTTP layer alone on an ephemeral loopback port, with a handler of the test's own, run by
// background threads until it goes. Its server messages carry the prefix "test".
class HttpServer {
 public:
  explicit HttpServer(http::Handler handler, std::string address = "127.0.0.1:0",
                      unsigned threads = 2);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short port() const { return port_; }
  http::Server& server() { return *server_; }

 private:
  asio::io_context io_;
  http::MessageLogger log_{"test"};
  std::unique_ptr<http::Server> server_;
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
};

}  // namespace support
