/*
 * Opens a TCP connection to a local host:port. dialLocal checks the network and the address, then
 * runs one attempt with the system resolver. Only if that attempt failed on the name does it run a
 * second attempt with the direct DNS resolver, and each attempt has its own timer. An IP literal
 * skips resolution in both attempts. HostNameError and shortErr shape the texts that records and
 * 502 answers show.
 */
#include "client/forward/dial_local.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "base/format.h"
#include "base/host_port.h"
#include "base/net_error.h"
#include "client/core/reason.h"
#include "client/forward/dns_direct.h"

namespace zentu::client {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// An empty result list becomes host_not_found, so callers get either a non-empty address list or
// an error.
asio::awaitable<Result<std::vector<asio::ip::address>>> resolveSystem(const std::string& host) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, "", kTuple);
  if (ec) co_return LookupError(host, ec);
  std::vector<asio::ip::address> out;
  for (const auto& r : results) out.push_back(r.endpoint().address());
  if (out.empty()) co_return LookupError(host, boost::system::error_code(asio::error::host_not_found));
  co_return out;
}

// A timer wait that ended with an error, such as operation_aborted on cancellation, keeps that
// error; a wait that ended normally means the deadline passed, so it becomes TimeoutError.
std::error_code expired(boost::system::error_code waitEc) { return waitEc ? std::error_code(waitEc) : TimeoutError(); }

// One try: addresses from `resolve` (IP literals skip it), then a connect to each in turn,
// all within `timeout`. `lookupFailed` tells a failure of the name from one of the connect.
struct Attempt {
  std::optional<tcp::socket> sock;
  std::optional<Error> err;
  bool lookupFailed = false;
};

asio::awaitable<Attempt> attempt(const std::string& network, const std::string& host, unsigned short port,
                                 const ResolveFn& resolve, Nanos timeout) {
  auto ex = co_await asio::this_coro::executor;
  // One deadline bounds resolution and every connect together: with a 10 s timeout and 7 s spent
  // resolving, all addresses share the last 3 s.
  asio::steady_timer deadline(ex, timeout);
  Attempt out;
  std::vector<asio::ip::address> addrs;
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    addrs.push_back(literal);
  } else {
    // The || operator returns whichever operation finishes first as a variant and cancels the
    // other; index 1 means the timer won.
    auto r = co_await (resolve(host) || deadline.async_wait(kTuple));
    if (r.index() == 1) {
      out.err = Errorf("dial %s: %w", network, LookupError(host, expired(std::get<0>(std::get<1>(r)))));
      out.lookupFailed = true;
      co_return out;
    }
    auto& res = std::get<0>(r);
    if (!res) {
      out.err = Errorf("dial %s: %w", network, res.error());
      out.lookupFailed = true;
      co_return out;
    }
    addrs = std::move(*res);
  }
  for (const auto& addr : addrs) {
    tcp::endpoint ep(addr, port);
    tcp::socket sock(ex);
    auto c = co_await (sock.async_connect(ep, kTuple) || deadline.async_wait(kTuple));
    std::string where = JoinHostPort(addr.to_string(), std::to_string(port));
    if (c.index() == 1) {
      out.err = DialError(where, expired(std::get<0>(std::get<1>(c))));
      co_return out;  // the time is up for every address
    }
    if (auto cec = std::get<0>(std::get<0>(c))) {
      out.err = DialError(where, cec);
      // A failed connect moves on to the next address; if every address fails this way, the last
      // address's error is returned.
      continue;
    }
    sock.set_option(tcp::no_delay(true), ec);
    out.sock.emplace(std::move(sock));
    out.err.reset();
    co_return out;
  }
  co_return out;
}

}  // namespace

const LocalResolvers& DefaultResolvers() {
  static const LocalResolvers r{resolveSystem, [](const std::string& host) { return ResolveDirect(host); }};
  return r;
}

asio::awaitable<Result<tcp::socket>> dialLocal(std::string network, std::string address, const LocalResolvers& resolvers,
                                               Nanos timeout) {
  if (network != "tcp") co_return Errorf("dial %s: unknown network %s", network, network);
  auto hp = SplitHostPort(address);
  if (!hp) co_return Errorf("dial %s: %w", network, hp.error());
  const std::string& host = hp->first;
  auto port = LookupPort(hp->second);
  if (!port) co_return Errorf("dial %s: %w", network, port.error());

  Attempt first = co_await attempt(network, host, *port, resolvers.System, timeout);
  if (first.sock) co_return std::move(*first.sock);
  // A connect failure after a good lookup is returned as it is; only a failure of the name leads
  // to the direct resolver.
  if (!first.lookupFailed) co_return std::move(*first.err);

  Attempt second = co_await attempt(network, host, *port, resolvers.Direct, timeout);
  if (second.sock) co_return std::move(*second.sock);
  // The second attempt has its own timeout, so a dial can take twice the timeout; its error is
  // dropped and the hint wraps the system resolver's error.
  co_return HostNameError(host, *first.err);
}

Error HostNameError(std::string_view host, const Error& cause) {
  return Errorf("không phân giải được tên máy %q (kiểm tra tên/DNS/VPN, hoặc dùng địa chỉ IP): %w", host, cause)
      .WithCode(Reason::HostNotResolved);
}

std::string shortErr(const Error& err) {
  const std::string& text = err.text();
  if (HasReason(err, Reason::HostNotResolved)) return text;
  // Example: "dial tcp: lookup db: no such host" gives "no such host".
  size_t at = text.rfind(": ");
  if (at == std::string::npos) return text;
  return text.substr(at + 2);
}

}  // namespace zentu::client
