/*
 * Opens TCP listeners from "host:port" text and runs their accept loops. Listen binds and listens,
 * BoundAddress reports the endpoint actually bound, and AcceptLoop hands each accepted socket to
 * its own coroutine. Closing the acceptor is what ends the loop.
 */
#include "listen.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/host_port.h"

namespace zentu::server {

using asio::ip::tcp;

Result<std::shared_ptr<tcp::acceptor>> Listen(const asio::any_io_executor& ex, const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return hp.error();
  boost::system::error_code ec;
  // The host must be a literal address; no name lookup is done.
  auto ip = asio::ip::make_address(hp->first, ec);
  if (ec) return Error("listen " + addr + ": host must be an IP address");
  int port = 0;
  try {
    // std::stoi throws on text with no leading number or on a value outside int; the catch turns
    // that into -1, which the range check below rejects.
    port = std::stoi(hp->second);
  } catch (...) {
    port = -1;
  }
  if (port < 0 || port > 65535) return Error("listen " + addr + ": invalid port");
  auto acc = std::make_shared<tcp::acceptor>(ex);
  tcp::endpoint ep(ip, static_cast<uint16_t>(port));
  acc->open(ep.protocol(), ec);
  // reuse_address is set before bind, so a restart can bind again a port whose old connections are
  // still in TIME_WAIT.
  if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc->bind(ep, ec);
  if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error("listen " + addr + ": " + ec.message());
  return acc;
}

std::string BoundAddress(const tcp::acceptor& acc) {
  boost::system::error_code ec;
  // For an acceptor opened on port 0, this is how the port the system picked becomes known.
  auto ep = acc.local_endpoint(ec);
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

asio::awaitable<void> AcceptPause(const asio::any_io_executor& ex) {
  asio::steady_timer t(ex, std::chrono::milliseconds(50));
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> AcceptLoop(std::shared_ptr<tcp::acceptor> acc, ConnFn fn) {
  for (;;) {
    auto [ec, sock] = co_await acc->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // An error on a closed acceptor means shutdown, so the loop ends. Any other error, such as
      // running out of descriptors, waits 50 ms and then tries again.
      if (!acc->is_open()) co_return;
      co_await AcceptPause(acc->get_executor());
      continue;
    }
    // Visitors get what arrives at once: no waiting for an acknowledgement of the last piece.
    sock.set_option(tcp::no_delay(true), ec);
    // Each connection runs detached, so a slow visitor never holds up the next accept.
    asio::co_spawn(acc->get_executor(), fn(std::move(sock)), asio::detached);
  }
}

}  // namespace zentu::server
