// Listening sockets of the public fronts, the admin endpoint and the demo app, and the
// accept loop they share.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace zentu::server {

namespace asio = boost::asio;

// Binds and listens on host:port (port 0: any free one).
Result<std::shared_ptr<asio::ip::tcp::acceptor>> Listen(const asio::any_io_executor& ex, const std::string& addr);

// host:port the acceptor is bound to.
std::string BoundAddress(const asio::ip::tcp::acceptor& acc);

// A short wait after a failed accept (out of descriptors), so the loop does not spin.
asio::awaitable<void> AcceptPause(const asio::any_io_executor& ex);

using ConnFn = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

// Accepts until the acceptor is closed and starts `fn` for each connection.
asio::awaitable<void> AcceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> acc, ConnFn fn);

}  // namespace zentu::server
