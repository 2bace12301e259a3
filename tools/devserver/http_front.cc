// The public HTTP listener. The first request head of a connection picks the tunnel and is
// checked (allow_ips, basic_auth); the connection then belongs to that tunnel and is piped
// raw, so keep-alive and upgrades work as the local service answers them.
#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "client_hello.h"
#include "fronts.h"
#include "http_head.h"
#include "names.h"
#include "state.h"

namespace zentu::devserver {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A visitor that does not finish its first request head (or TLS hello) in this time is dropped.
constexpr auto kFirstBytesLimit = std::chrono::seconds(30);

enum class ReadEnd { Done, TooLong, Failed };

// Reads until `complete` says the bytes suffice, within the limits.
template <class Complete>
asio::awaitable<ReadEnd> readFirst(tcp::socket& sock, std::string& buf, size_t limit, Complete complete) {
  // One timer covers every read, so the 30 s limit applies to the whole first head, not to each
  // chunk.
  asio::steady_timer timer(sock.get_executor(), kFirstBytesLimit);
  char chunk[4096];
  for (;;) {
    if (complete(buf)) co_return ReadEnd::Done;
    if (buf.size() >= limit) co_return ReadEnd::TooLong;
    // Each read is capped at the room left, so buf never grows past `limit`.
    auto r = co_await (sock.async_read_some(asio::buffer(chunk, std::min(sizeof chunk, limit - buf.size())), kTuple) ||
                       timer.async_wait(kTuple));
    // Index 1 means the timer finished first; the || operator then cancels the pending read.
    if (r.index() != 0) co_return ReadEnd::Failed;
    auto [ec, n] = std::get<0>(r);
    buf.append(chunk, n);
    // A read error or end of stream still counts as Done when the bytes already read are complete.
    if (ec) co_return complete(buf) ? ReadEnd::Done : ReadEnd::Failed;
  }
}

asio::awaitable<void> answer(tcp::socket& sock, const std::string& page) {
  co_await asio::async_write(sock, asio::buffer(page), kTuple);
  boost::system::error_code ec;
  // Half-closes after the page so the visitor sees the end of the answer.
  sock.shutdown(tcp::socket::shutdown_send, ec);
}

std::string peerIP(const tcp::socket& sock) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  return ec ? "" : ep.address().to_string();
}

}  // namespace

asio::awaitable<void> ServeHTTPVisitor(std::shared_ptr<State> st, tcp::socket sock) {
  std::string ip = peerIP(sock);
  std::string buf;
  ReadEnd end = co_await readFirst(sock, buf, kMaxRequestHead, [](const std::string& b) { return FindHeadEnd(b).has_value(); });
  // Only an over-long head gets an answer (431); a timeout, a read failure or an unknown peer
  // address closes silently.
  if (end == ReadEnd::TooLong) co_return co_await answer(sock, ErrorPage(431, "Request Header Fields Too Large", "The request head is too large."));
  if (end != ReadEnd::Done || ip.empty()) co_return;
  size_t headEnd = *FindHeadEnd(buf);
  auto head = ParseRequestHead(std::string_view(buf).substr(0, headEnd));
  if (!head) co_return co_await answer(sock, ErrorPage(400, "Bad Request", "The request could not be read."));

  // Routes are looked up by the host that HostOfHeader extracts; a missing Host header gives an
  // empty host and a 404.
  std::string host = HostOfHeader(head->Get("Host").value_or(""));
  auto it = st->httpRoutes.find(host);
  if (host.empty() || it == st->httpRoutes.end())
    co_return co_await answer(sock, ErrorPage(404, "Not Found", "No tunnel is open for this host."));
  std::shared_ptr<Tunnel> t = it->second;
  if (!IPAllowed(t->Allow, ip))
    co_return co_await answer(sock, ErrorPage(403, "Forbidden", "Your address may not reach this tunnel."));
  if (!t->Auth.empty()) {
    std::string want = BasicAuthHeader(t->Auth);
    std::string got = head->Get("Authorization").value_or("");
    // Lengths are compared first because CRYPTO_memcmp needs equal sizes; values of equal length
    // are compared in constant time.
    if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0)
      co_return co_await answer(sock, ErrorPage(401, "Unauthorized", "This tunnel needs a user name and password.",
                                                "WWW-Authenticate: Basic realm=\"zentu\"\r\n"));
  }
  // Bytes read past the head, such as the start of a body or a pipelined request, follow the
  // rewritten head so nothing already read is lost.
  std::string first = RewriteHead(*head, ip) + buf.substr(headEnd);
  buf.clear();
  co_await ForwardVisitor(st, t, std::move(sock), std::move(first), ip, true);
}

asio::awaitable<void> ServeTLSVisitor(std::shared_ptr<State> st, tcp::socket sock) {
  std::string ip = peerIP(sock);
  std::string buf;
  SNIResult sni;
  ReadEnd end = co_await readFirst(sock, buf, kMaxClientHello, [&](const std::string& b) {
    sni = ParseSNI(b);
    return sni.state != SNIResult::State::NeedMore;
  });
  // TLS visitors get no error page: any read failure, missing SNI, unknown name or disallowed
  // address just closes the connection.
  if (end != ReadEnd::Done || sni.state != SNIResult::State::Found || ip.empty()) co_return;
  auto it = st->sniRoutes.find(sni.name);
  if (it == st->sniRoutes.end() || !IPAllowed(it->second->Allow, ip)) co_return;
  // The bytes read so far, ClientHello included, are forwarded untouched, since the TLS stream is
  // never decrypted here.
  co_await ForwardVisitor(st, it->second, std::move(sock), std::move(buf), ip, false);
}

}  // namespace zentu::devserver
