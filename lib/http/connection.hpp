#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include "http/response_writer.hpp"
#include "http/server.hpp"

namespace http::detail {

// What every connection of one server shares; read-only once serving starts.
struct ConnectionContext {
  Handler handler;
  MessageLogger* log = nullptr;
  HandOff handOff;  // may be empty
};

// Serves the requests of one accepted connection, one after another, until either side ends
// it; returns at once. `peer` is the client's address as the handler sees it.
void startConnection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                     std::shared_ptr<const ConnectionContext> context);

}  // namespace http::detail
