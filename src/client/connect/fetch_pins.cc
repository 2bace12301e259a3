#include "client/connect/fetch_pins.h"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "client/connect/net_dial.h"
#include "client/connect/spki_pin.h"
#include "client/connect/tls_client.h"

namespace zentu::client {
namespace {

asio::awaitable<Result<std::vector<std::string>>> fetch(std::string addr, Nanos timeout) {
  auto sock = co_await DialTCP(addr, timeout);
  if (!sock) co_return sock.error();
  // The chain is only read and shown here; nothing is trusted because of it.
  Remote probe;
  probe.Server = addr;
  probe.Insecure = true;
  TLSSettings t = TLSConfig(probe);
  // Pins are read from web servers: offer what a browser offers, since a server that
  // negotiates ALPN strictly refuses the tunnel protocol outright; and accept TLS 1.2 as the
  // API client does.
  t.ALPN = {"h2", "http/1.1"};
  t.TLS13Only = false;
  auto tls = co_await TLSHandshake(std::move(*sock), t, timeout);
  if (!tls) co_return tls.error();
  std::vector<std::string> lines;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain((*tls)->native_handle());
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    unsigned char* der = nullptr;
    int n = i2d_X509(sk_X509_value(chain, i), &der);
    if (n <= 0) continue;
    lines.push_back(PinLine(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(n))));
    OPENSSL_free(der);
  }
  co_return lines;
}

}  // namespace

Result<std::vector<std::string>> FetchPins(const net::Context& ctx, const std::string& addr) {
  Nanos timeout = std::chrono::seconds(15);
  if (ctx.deadline) timeout = std::max(Nanos(0), std::chrono::duration_cast<Nanos>(*ctx.deadline - std::chrono::steady_clock::now()));
  asio::io_context io;
  std::optional<Result<std::vector<std::string>>> out;
  auto run = [&]() -> asio::awaitable<void> { out.emplace(co_await fetch(addr, timeout)); };
  asio::co_spawn(io, run(), [](std::exception_ptr) {});
  io.run();
  if (!out) return Error("pin: the handshake ended without an answer");
  return std::move(*out);
}

}  // namespace zentu::client
