// The public fronts: one visitor connection of the HTTP listener (routed by Host) or of the
// TLS listener (routed by SNI, never decrypted) or of the HTTPS listener. The server's accept loops call them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace zentu::server {

struct State;

boost::asio::awaitable<void> ServeHTTPVisitor(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);
boost::asio::awaitable<void> ServeTLSVisitor(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);
// Passthrough by SNI as above; any other name is terminated with st->publicTLS and served as
// HTTP with X-Forwarded-Proto https.
boost::asio::awaitable<void> ServeHTTPSVisitor(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);

}  // namespace zentu::server
