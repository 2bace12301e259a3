/*
 * Connects a TCP socket to "host:port" under one timer that races first the resolver and then the
 * connect through the awaitable || operator, which cancels whichever side loses. An IP literal
 * with a numeric port skips resolution. Failures become lookup errors naming the host, or dial
 * errors naming the last endpoint tried.
 */
#include "client/connect/net_dial.h"

#include <cstdlib>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/format.h"
#include "base/host_port.h"
#include "base/net_error.h"

namespace zentu::client {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// as_tuple makes each operation hand back its error code instead of throwing, so both sides of ||
// yield a value to inspect.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string endpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

// The deadline's outcome: a timeout, or the cancellation that ended the wait early.
std::error_code expired(const std::tuple<boost::system::error_code>& wait) {
  // A timer that completes without an error has simply expired and becomes a timeout; a non-empty
  // code, such as a cancellation, is passed on as it is.
  auto [ec] = wait;
  return ec ? std::error_code(ec) : TimeoutError();
}

}  // namespace

asio::awaitable<Result<tcp::socket>> DialTCP(std::string address, Nanos timeout) {
  auto ex = co_await asio::this_coro::executor;
  auto hp = SplitHostPort(address);
  if (!hp) co_return Errorf("dial tcp: %w", hp.error());
  const std::string host = hp->first, port = hp->second;

  // One deadline for resolution and connect together.
  asio::steady_timer deadline(ex, timeout);

  // IP literals skip the resolver, whose address-family filter could drop them.
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  asio::ip::address ip = asio::ip::make_address(host, ec);
  char* end = nullptr;
  unsigned long portNum = std::strtoul(port.c_str(), &end, 10);
  if (!ec && !port.empty() && *end == '\0' && portNum <= 65535) {
    endpoints.emplace_back(ip, static_cast<unsigned short>(portNum));
  } else {
    tcp::resolver resolver(ex);
    // Index 1 means the timer finished first and the resolve was cancelled.
    auto r = co_await (resolver.async_resolve(host, port, kTuple) || deadline.async_wait(kTuple));
    if (r.index() == 1) co_return Errorf("dial tcp: %w", LookupError(host, expired(std::get<1>(r))));
    auto [rec, results] = std::get<0>(std::move(r));
    if (rec) co_return Errorf("dial tcp: %w", LookupError(host, rec));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  tcp::socket sock(ex);
  // A resolve that succeeds but yields no address is reported as host not found.
  if (endpoints.empty()) co_return Errorf("dial tcp: %w", LookupError(host, boost::system::error_code(asio::error::host_not_found)));
  tcp::endpoint tried = endpoints.front();
  // Each endpoint is recorded before it is attempted, so a timeout or failure names the last one
  // tried; returning true skips none.
  auto note = [&tried](const boost::system::error_code&, const tcp::endpoint& ep) {
    tried = ep;
    return true;
  };
  // The same timer is reused, so the connect gets only the time that resolution left.
  auto c = co_await (asio::async_connect(sock, endpoints, note, kTuple) || deadline.async_wait(kTuple));
  if (c.index() == 1) co_return DialError(endpointText(tried), expired(std::get<1>(c)));
  if (auto cec = std::get<0>(std::get<0>(c))) co_return DialError(endpointText(tried), cec);
  co_return std::move(sock);
}

}  // namespace zentu::client
