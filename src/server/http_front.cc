// The public HTTP and HTTPS listeners. The first request head of a connection picks the tunnel
// and is checked (allow_ips, basic_auth); the connection then belongs to that tunnel and is
// piped raw, so keep-alive and upgrades work as the local service answers them. On the HTTPS
// listener a name of a tls_passthrough tunnel is carried untouched; any other is terminated
// with the public certificate first.
#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "client_hello.h"
#include "fronts.h"
#include "http_head.h"
#include "names.h"
#include "state.h"
#include "visitor.h"

namespace zentu::server {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

enum class ReadEnd { Done, TooLong, Failed };

// Reads until `complete` says the bytes suffice, within the limits.
// A visitor that does not finish its first request head (or TLS hello) in `timeout` is dropped.
template <class Stream, class Complete>
asio::awaitable<ReadEnd> readFirst(Stream& sock, std::string& buf, size_t limit, std::chrono::seconds timeout,
                                   Complete complete) {
  asio::steady_timer timer(sock.get_executor(), timeout);
  char chunk[4096];
  for (;;) {
    if (complete(buf)) co_return ReadEnd::Done;
    if (buf.size() >= limit) co_return ReadEnd::TooLong;
    auto r = co_await (sock.async_read_some(asio::buffer(chunk, std::min(sizeof chunk, limit - buf.size())), kTuple) ||
                       timer.async_wait(kTuple));
    if (r.index() != 0) co_return ReadEnd::Failed;
    auto [ec, n] = std::get<0>(r);
    buf.append(chunk, n);
    if (ec) co_return complete(buf) ? ReadEnd::Done : ReadEnd::Failed;
  }
}

template <class Stream>
asio::awaitable<void> answer(State& st, Stream& sock, int status, const std::string& page) {
  ++st.counts.answers[status];
  co_await asio::async_write(sock, asio::buffer(page), kTuple);
  boost::system::error_code ec;
  LowestLayer(sock).shutdown(tcp::socket::shutdown_send, ec);
}

std::string peerIP(const tcp::socket& sock) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  return ec ? "" : ep.address().to_string();
}

// Serves the first request of a visitor connection (plain, or TLS the front terminated):
// picks the tunnel by Host, checks it, and hands the connection over.
template <class Stream>
asio::awaitable<void> serveHTTP(std::shared_ptr<State> st, Stream& sock, std::string ip, std::string buf,
                                std::string scheme) {
  const Limits& lim = st->cfg.Limit;
  ReadEnd end = co_await readFirst(sock, buf, lim.MaxHeaderBytes, lim.HeaderTimeout,
                                   [](const std::string& b) { return FindHeadEnd(b).has_value(); });
  if (end == ReadEnd::TooLong)
    co_return co_await answer(*st, sock, 431,
                              ErrorPage(431, "Request Header Fields Too Large", "The request head is too large."));
  if (end != ReadEnd::Done || ip.empty()) co_return;
  size_t headEnd = *FindHeadEnd(buf);
  auto head = ParseRequestHead(std::string_view(buf).substr(0, headEnd));
  if (!head) co_return co_await answer(*st, sock, 400, ErrorPage(400, "Bad Request", "The request could not be read."));

  std::string host = HostOfHeader(head->Get("Host").value_or(""));
  auto it = st->httpRoutes.find(host);
  if (host.empty() || it == st->httpRoutes.end())
    co_return co_await answer(*st, sock, 404, ErrorPage(404, "Not Found", "No tunnel is open for this host."));
  std::shared_ptr<Tunnel> t = it->second;
  if (!IPAllowed(t->Allow, ip))
    co_return co_await answer(*st, sock, 403, ErrorPage(403, "Forbidden", "Your address may not reach this tunnel."));
  if (scheme == "http" && t->RedirectHTTPS) {
    std::string to = "https://" + host + (st->tlsPort == 443 ? "" : ":" + std::to_string(st->tlsPort)) + head->target;
    co_return co_await answer(
        *st, sock, 308,
        ErrorPage(308, "Permanent Redirect", "This tunnel is served over HTTPS.", "Location: " + to + "\r\n"));
  }
  if (!t->Auth.empty()) {
    std::string want = BasicAuthHeader(t->Auth);
    std::string got = head->Get("Authorization").value_or("");
    if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0)
      co_return co_await answer(*st, sock, 401,
                                ErrorPage(401, "Unauthorized", "This tunnel needs a user name and password.",
                                          "WWW-Authenticate: Basic realm=\"zentu\"\r\n"));
  }
  std::string first = RewriteHead(*head, ip, st->cfg.ForwardedProto ? scheme : "") + buf.substr(headEnd);
  buf.clear();
  VisitorInfo info{.IP = ip, .Scheme = scheme, .HTTP = true, .Method = head->method, .Target = head->target};
  co_await ForwardVisitor(st, t, sock, std::move(first), std::move(info));
}

// Reads a TLS ClientHello far enough to know the name it asks for.
asio::awaitable<std::optional<SNIResult>> readHello(State& st, tcp::socket& sock, std::string& buf) {
  SNIResult sni;
  ReadEnd end = co_await readFirst(sock, buf, kMaxClientHello, st.cfg.Limit.HeaderTimeout, [&](const std::string& b) {
    sni = ParseSNI(b);
    return sni.state != SNIResult::State::NeedMore;
  });
  if (end != ReadEnd::Done) co_return std::nullopt;
  co_return sni;
}

// Hands a TLS connection whose name belongs to a tls_passthrough tunnel over, untouched; false
// when no such tunnel exists.
asio::awaitable<bool> passThrough(std::shared_ptr<State> st, tcp::socket& sock, const std::string& ip,
                                  const SNIResult& sni, std::string& buf) {
  if (sni.state != SNIResult::State::Found) co_return false;
  auto it = st->sniRoutes.find(sni.name);
  if (it == st->sniRoutes.end()) co_return false;
  // A named record, not a temporary: g++ 12 destroys aggregate temporaries in a co_await
  // argument twice.
  VisitorInfo info{.IP = ip, .Scheme = "tls"};
  if (IPAllowed(it->second->Allow, ip)) co_await ForwardVisitor(st, it->second, sock, std::move(buf), std::move(info));
  co_return true;
}

}  // namespace

asio::awaitable<void> ServeHTTPVisitor(std::shared_ptr<State> st, tcp::socket sock) {
  std::string ip = peerIP(sock);
  co_await serveHTTP(st, sock, std::move(ip), "", "http");
}

asio::awaitable<void> ServeTLSVisitor(std::shared_ptr<State> st, tcp::socket sock) {
  std::string ip = peerIP(sock);
  std::string buf;
  auto sni = co_await readHello(*st, sock, buf);
  if (!sni || ip.empty()) co_return;
  co_await passThrough(st, sock, ip, *sni, buf);
}

asio::awaitable<void> ServeHTTPSVisitor(std::shared_ptr<State> st, tcp::socket sock) {
  std::string ip = peerIP(sock);
  std::string buf;
  auto sni = co_await readHello(*st, sock, buf);
  if (!sni || ip.empty() || sni->state == SNIResult::State::Invalid) co_return;
  if (co_await passThrough(st, sock, ip, *sni, buf)) co_return;
  std::shared_ptr<asio::ssl::context> ctx = st->publicTLS;
  if (!ctx) co_return;
  asio::ssl::stream<tcp::socket> tls(std::move(sock), *ctx);
  asio::steady_timer timer(tls.get_executor(), st->cfg.Limit.HeaderTimeout);
  auto hs = co_await (tls.async_handshake(asio::ssl::stream_base::server, asio::buffer(buf), kTuple) ||
                      timer.async_wait(kTuple));
  if (hs.index() != 0 || std::get<0>(std::get<0>(hs))) co_return;
  co_await serveHTTP(st, tls, std::move(ip), "", "https");
}

}  // namespace zentu::server
