// The public fronts: one visitor connection of the HTTP listener (routed by Host) or of the
// TLS listener (routed by SNI, never decrypted). The server's accept loops call them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace zentu::devserver {

struct State;

boost::asio::awaitable<void> ServeHTTPVisitor(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);
boost::asio::awaitable<void> ServeTLSVisitor(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);

}  // namespace zentu::devserver
