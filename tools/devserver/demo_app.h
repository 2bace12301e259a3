// The demo app: a tiny HTTP server whose page shows the request it got (request line,
// headers, body), so the local demo and the end-to-end tests need no other service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace zentu::devserver {

// Serves one connection (keep-alive) until the peer closes it.
boost::asio::awaitable<void> ServeDemoApp(boost::asio::ip::tcp::socket sock);

// The page for a request given as its head text and body.
std::string DemoPage(const std::string& head, const std::string& body);

}  // namespace zentu::devserver
