#pragma once

#include <string>

#include "web/app.hpp"

namespace support {

// Serves a configured App on 127.0.0.1 on an ephemeral port from background I/O threads,
// without banner or "started" line, and stops it when it goes. Register routes and middleware
// on the App before making the server.
class TestServer {
 public:
  explicit TestServer(web::App& app, unsigned threads = 2);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // 0 when the server could not start; error() says why.
  unsigned short port() const { return port_; }
  const std::string& error() const { return error_; }
  void stop();

 private:
  web::App& app_;
  unsigned short port_ = 0;
  std::string error_;
};

}  // namespace support
