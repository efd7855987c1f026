/*
 * Starts app_ while being built, keeping its port or error, and stops it on destruction.
 */
#include "support/test_server.hpp"

namespace support {

TestServer::TestServer(web::App& app, unsigned threads) : app_(app) {
  port_ = app_.startInBackground(threads, error_);
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() { app_.stop(); }

}  // namespace support
