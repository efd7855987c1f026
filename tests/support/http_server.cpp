/*
 * Runs an http::Server on its own io_context and threads, from constructor to destructor.
 */
#include "support/http_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <stdexcept>
#include <utility>

namespace support {

HttpServer::HttpServer(http::Handler handler, std::string address, unsigned threads) {
  server_ = std::make_unique<http::Server>(io_.get_executor(), std::move(handler), log_);
  std::string err;
  // Throwing here is before any thread starts, so none is left unjoined.
  if (!server_->listen(address, err)) throw std::runtime_error(err);
  port_ = server_->localPort();
  asio::co_spawn(io_, server_->serve(), asio::detached);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

HttpServer::~HttpServer() {
  // Makes io_.run() return in the threads, which join() waits for.
  io_.stop();
  for (std::thread& t : threads_) t.join();
}

}  // namespace support
