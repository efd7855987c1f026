#pragma once

#include <asio/ip/tcp.hpp>
#include <string>
#include <system_error>

// Texts of the server's own messages, defined in server.cpp.
namespace http::detail {

// "host:port", an IPv6 host in brackets.
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// The text of a system error as the server's messages show it: the description in lower case.
std::string errorDescription(const std::error_code& ec);

}  // namespace http::detail
