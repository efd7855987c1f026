#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "http/response_writer.hpp"
#include "http/server.hpp"

namespace http::detail {

// What every connection of one server shares; read-only once serving starts.
struct ConnectionContext {
  Handler handler;
  MessageLogger* log = nullptr;
};

// Serves the requests of one accepted connection, one after another, until either side ends
// it; returns at once. `peer` is the client's address as the handler sees it.
void startConnection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                     std::shared_ptr<const ConnectionContext> context);

// "host:port", an IPv6 host in brackets.
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// The text of a system error as the server's messages show it: the description in lower case.
std::string errorDescription(const std::error_code& ec);

}  // namespace http::detail
